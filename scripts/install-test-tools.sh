#!/bin/bash
# Installs what only the tests need: Node.js and npm, kubectl (for kustomize) and a registry
# from Debian when they are missing, and the npm checkers of tests/tools (the OpenAPI linter,
# JSON Schema, the Kubernetes schemas) when package.json changed since they were installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
command -v npm >/dev/null || missing+=(nodejs npm)
command -v kubectl >/dev/null || missing+=(kubernetes-client)
[ -x /usr/bin/docker-registry ] || missing+=(docker-registry)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
  # The registry is started by the test that needs it, on loopback, not as a service.
  if [[ " ${missing[*]} " == *" docker-registry "* ]]; then
    "${sudo_cmd[@]}" systemctl disable --now docker-registry 2>/dev/null || true
  fi
fi

tools="$root/tests/tools"
stamp="$tools/node_modules/.installed"
if [ ! -f "$stamp" ] || [ "$tools/package.json" -nt "$stamp" ]; then
  echo "Installing the test tools of tests/tools/package.json"
  (cd "$tools" && npm install --no-package-lock --no-fund --no-audit --loglevel=error)
  touch "$stamp"
fi

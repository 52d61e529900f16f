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
  # The registry is started by the test that needs it, on loopback: its package's service,
  # which would listen on every address, is neither started by the install nor at boot.
  policy=/usr/sbin/policy-rc.d
  own_policy=false
  if [[ " ${missing[*]} " == *" docker-registry "* ]] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=true
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" || status=$?
  if $own_policy; then "${sudo_cmd[@]}" rm -f "$policy"; fi
  [ $status -eq 0 ] || exit $status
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

#!/bin/bash
# Installs what only the tests need: Node.js and npm, kubectl (for kustomize), a registry and
# redis-server from Debian when they are missing, and the npm checkers of tests/tools (the OpenAPI linter,
# JSON Schema, the Kubernetes schemas) when package.json changed since they were installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
command -v npm >/dev/null || missing+=(nodejs npm)
command -v kubectl >/dev/null || missing+=(kubernetes-client)
[ -x /usr/bin/docker-registry ] || missing+=(docker-registry)
command -v redis-server >/dev/null || missing+=(redis-server)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # The registry and Redis are started by the tests that need them, on loopback: their
  # packages' services are neither started by the install nor at boot.
  policy=/usr/sbin/policy-rc.d
  own_policy=false
  if [[ " ${missing[*]} " == *" docker-registry "* || " ${missing[*]} " == *" redis-server "* ]] &&
     [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=true
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" || status=$?
  if $own_policy; then "${sudo_cmd[@]}" rm -f "$policy"; fi
  [ $status -eq 0 ] || exit $status
  for service in docker-registry redis-server; do
    if [[ " ${missing[*]} " == *" $service "* ]]; then
      "${sudo_cmd[@]}" systemctl disable --now "$service" 2>/dev/null || true
    fi
  done
fi

tools="$root/tests/tools"
stamp="$tools/node_modules/.installed"
if [ ! -f "$stamp" ] || [ "$tools/package.json" -nt "$stamp" ]; then
  echo "Installing the test tools of tests/tools/package.json"
  (cd "$tools" && npm install --no-package-lock --no-fund --no-audit --loglevel=error)
  touch "$stamp"
fi

#!/bin/bash
# The Kustomize base as kubectl renders it, and the optional manifests, against the
# Kubernetes schemas of tests/tools (offline: no cluster is asked).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rendered=$(mktemp --suffix .yaml)
trap 'rm -f "$rendered"' EXIT
kubectl kustomize "$root/deploy/kubernetes" >"$rendered"
node "$root/tests/tools/check-manifests.mjs" "$rendered" "$root"/deploy/kubernetes/optional/*.yaml

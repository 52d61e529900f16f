#!/bin/bash
# The Kustomize base as kubectl renders it, alone and with its components, and the optional
# manifests, against the Kubernetes schemas of tests/tools (offline: no cluster is asked).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rendered=$(mktemp --suffix .yaml)
overlay=$(mktemp -d)
trap 'rm -rf "$rendered" "$overlay"' EXIT
kubectl kustomize "$root/deploy/kubernetes" >"$rendered"
node "$root/tests/tools/check-manifests.mjs" "$rendered" "$root"/deploy/kubernetes/optional/*.yaml
base=$(realpath --relative-to="$overlay" "$root/deploy/kubernetes")
for component in "$root"/deploy/kubernetes/components/*/; do
  printf 'resources:\n  - %s\ncomponents:\n  - %s\n' "$base" \
    "$(realpath --relative-to="$overlay" "$component")" >"$overlay/kustomization.yaml"
  if ! kubectl kustomize "$overlay" >"$rendered" 2>"$overlay/error"; then
    # kubectl before 1.21 has a Kustomize without components.
    if grep -q 'unknown field "components"' "$overlay/error"; then
      echo "skipped $(basename "$component"): this kubectl's Kustomize has no components"
      continue
    fi
    cat "$overlay/error" >&2
    exit 1
  fi
  node "$root/tests/tools/check-manifests.mjs" "$rendered"
done

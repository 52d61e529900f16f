#!/bin/bash
# Lints an OpenAPI document with Redocly's recommended rules; a warning fails it as an error does.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
# Nothing is sent anywhere, nor asked of the network.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
out=$("$tools/node_modules/.bin/redocly" lint "$1" --config "$tools/redocly.yaml" 2>&1) || {
  echo "$out"
  exit 1
}
echo "$out"
! grep -qi 'warning' <<<"$out"

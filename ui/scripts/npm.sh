#!/usr/bin/env bash
# Runs npm in the interface's folder for the native build and its tests.
# Several build folders share the one checkout, so every run holds a lock,
# and the packages are installed (npm ci) only when the lock file changed.
#   npm.sh <npm arguments...>
# With TOVRA_NPM_LOG set, the output goes to that file and is shown only
# when npm fails.
set -euo pipefail
ui=$(cd "$(dirname "$0")/.." && pwd)
cd "$ui"
exec 9>"$ui/.npm.lock"
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.tovra-installed 2>/dev/null || true)
if [ "$want" != "$have" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    printf '%s\n' "$want" > node_modules/.tovra-installed
fi
if [ -n "${TOVRA_NPM_LOG:-}" ]; then
    npm "$@" > "$TOVRA_NPM_LOG" 2>&1 || { cat "$TOVRA_NPM_LOG" >&2; exit 1; }
else
    npm "$@"
fi

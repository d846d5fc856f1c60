#!/usr/bin/env bash
# Installs the page's npm packages exactly as web/package-lock.json pins them. Idempotent: a second run with
# the same lock file installs nothing.
set -euo pipefail
cd "$(dirname "$0")/../web"
command -v npm >/dev/null || { echo "npm not found: install the Debian package nodejs" >&2; exit 1; }
stamp=node_modules/.tavu-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  echo "web: packages up to date"
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" >"$stamp"

#!/usr/bin/env bash
# Builds the embedded page into build/web (index.html and assets/), after the WebAssembly module it imports.
# Rebuilds only when a page source, the lock file or the module is newer than the last build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-web.sh
bash scripts/build-wasm.sh
out="${TAVU_WEB_OUT:-$PWD/build/web}"
inputs=(web/src web/index.html web/vite.config.ts web/tsconfig.json web/package-lock.json build/wasm/tavu_shared.mjs
  build/wasm/tavu_shared.wasm "$0")
if [[ -f "$out/index.html" && -z "$(find "${inputs[@]}" -newer "$out/index.html" -print -quit)" ]]; then
  echo "build/web: up to date"
  exit 0
fi
cd web
TAVU_WEB_OUT="$out" npm run --silent build -- --logLevel warn
echo "build/web: built"

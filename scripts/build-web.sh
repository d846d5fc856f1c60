#!/usr/bin/env bash
# Builds the embedded page into build/web (index.html and assets/), after the WebAssembly module it imports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-web.sh
bash scripts/build-wasm.sh
cd web
npm run --silent build -- --logLevel warn
echo "build/web: built"

#!/usr/bin/env bash
# Checks the page's types with the TypeScript compiler and runs its Vitest suite (against the real
# WebAssembly module of build/wasm).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-web.sh
bash scripts/build-wasm.sh
cd web
npx --no-install tsc --noEmit -p .
npx --no-install vitest run

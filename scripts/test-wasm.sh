#!/usr/bin/env bash
# Builds the page's WebAssembly module and runs its Node test against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-wasm.sh
TAVU_WASM_DIR="$PWD/build/wasm" node --test libs/shared/wasm/tests/

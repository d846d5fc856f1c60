#!/usr/bin/env bash
# Builds the page's WebAssembly module with the wasm preset: build/wasm/tavu_shared.mjs (an ES module whose
# default export creates the module) and build/wasm/tavu_shared.wasm. Incremental, like every preset build.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v emcc >/dev/null || { echo "emcc not found: install the Debian package emscripten" >&2; exit 1; }
cmake --preset wasm >/dev/null
cmake --build --preset wasm

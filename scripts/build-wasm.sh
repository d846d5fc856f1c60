#!/usr/bin/env bash
# Builds the page's WebAssembly module from the shared types' own sources: build/wasm/tavu_shared.mjs (an ES
# module whose default export creates the module) and build/wasm/tavu_shared.wasm. Rebuilds only when a
# source, header, this script or the script wrapper is newer than the output.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=build/wasm
out="$out_dir/tavu_shared.mjs"
sources=(libs/shared/src/types.cpp libs/shared/src/json.cpp libs/shared/wasm/exports.cpp)
post_js=libs/shared/wasm/exports.post.js

inputs=("${sources[@]}" "$post_js" libs/shared/include/tavu_shared/*.hpp "$0")
if [[ -f "$out" && -f "$out_dir/tavu_shared.wasm" ]]; then
  stale=0
  for input in "${inputs[@]}"; do
    if [[ "$input" -nt "$out" ]]; then stale=1; break; fi
  done
  if [[ $stale == 0 ]]; then
    echo "build/wasm: up to date"
    exit 0
  fi
fi

command -v emcc >/dev/null || { echo "emcc not found: install the Debian package emscripten" >&2; exit 1; }
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

# emcc must not see /usr/include as a whole (the host's C library would shadow its own), so the JSON
# library's headers come through a folder holding only a link to them.
mkdir -p "$out_dir/include"
ln -sfn /usr/include/nlohmann "$out_dir/include/nlohmann"

# Link into a scratch folder and move both files into place together, so a failed build never leaves a
# script paired with another build's binary.
scratch="$(mktemp -d "$out_dir/.build.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Exceptions are off: the JSON library is used only through its non-throwing calls, and errors reach the
# page as returned Error objects that the wrapper throws. No dynamic execution: the page's content security
# policy allows WebAssembly compilation but refuses script made from strings, which embind uses otherwise.
emcc -std=c++20 -Os -fno-exceptions -DJSON_NOEXCEPTION \
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Werror \
  -Ilibs/shared/include -isystem "$out_dir/include" \
  "${sources[@]}" \
  --bind --post-js "$post_js" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createTavuShared -sENVIRONMENT=web \
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sDYNAMIC_EXECUTION=0 \
  -o "$scratch/tavu_shared.mjs"

mv -f "$scratch/tavu_shared.wasm" "$out_dir/tavu_shared.wasm"
mv -f "$scratch/tavu_shared.mjs" "$out"
echo "build/wasm: built $(stat -c %s "$out") + $(stat -c %s "$out_dir/tavu_shared.wasm") bytes"

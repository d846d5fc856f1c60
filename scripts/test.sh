#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the C++ tests (optimised and under AddressSanitizer +
# UndefinedBehaviorSanitizer), the WebAssembly module's test, the page's type check and Vitest suite, the
# end-to-end tests of the real window, and short runs of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== C++ tests (build/)"
ctest --preset release

echo "== C++ tests under sanitizers (build/asan)"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

if [[ -x scripts/test-wasm.sh ]]; then
  echo "== WebAssembly module"
  bash scripts/test-wasm.sh
fi

echo "== Page (types and Vitest)"
bash scripts/test-web.sh

echo "== End-to-end tests of the real window"
bash scripts/test-e2e.sh

if [[ -x scripts/fuzz-smoke.sh ]]; then
  echo "== Fuzz smoke runs"
  bash scripts/fuzz-smoke.sh
fi
echo "All tests passed."

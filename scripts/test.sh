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

# A step whose script is missing or not executable fails the run rather than passing unnoticed.
run_step() {
  local title=$1 script=$2
  if [[ ! -f $script || ! -x $script ]]; then
    echo "test.sh: $script is missing or not executable; the step \"$title\" cannot run" >&2
    exit 1
  fi
  echo "== $title"
  "$script"
}

run_step "WebAssembly module" scripts/test-wasm.sh
run_step "Page (types and Vitest)" scripts/test-web.sh
run_step "End-to-end tests of the real window" scripts/test-e2e.sh
run_step "Fuzz smoke runs" scripts/fuzz-smoke.sh
echo "All tests passed."

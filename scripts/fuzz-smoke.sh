#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, build/fuzz) and runs each fuzz_* binary for FUZZ_SECONDS seconds
# (default 10) over a scratch copy of its seeds in fuzz/corpus/<name>/, after replaying every reproducer in
# fuzz/regressions/<name>/. Fails on the first crash; a new crash input is kept under build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-10}
root=$PWD

build_log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$work" "$build_log"' EXIT
if ! { cmake --preset fuzz && cmake --build --preset fuzz --target fuzzers -j4; } >"$build_log" 2>&1; then
  cat "$build_log"
  echo "fuzz build failed" >&2
  exit 1
fi

shopt -s nullglob
binaries=(build/fuzz/bin/fuzz_*)
if ((${#binaries[@]} == 0)); then
  echo "no fuzz_* binaries in build/fuzz/bin" >&2
  exit 1
fi

for bin in "${binaries[@]}"; do
  target=${bin##*/}
  name=${target#fuzz_}
  log=$work/$name.log

  reproducers=()
  for file in fuzz/regressions/"$name"/*; do
    [[ -f $file && ${file##*/} != README* ]] && reproducers+=("$file")
  done
  if ((${#reproducers[@]})) && ! "$bin" "${reproducers[@]}" >"$log" 2>&1; then
    cat "$log"
    echo "$target: a saved reproducer fails again" >&2
    exit 1
  fi

  corpus=$work/corpus-$name
  mkdir -p "$corpus"
  if [[ -d fuzz/corpus/$name ]]; then cp -R "fuzz/corpus/$name/." "$corpus/"; fi
  crashes=$root/build/fuzz/crashes/$name
  mkdir -p "$crashes"
  if ! "$bin" -max_total_time="$seconds" -timeout=20 -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: crash; input kept in $crashes" >&2
    exit 1
  fi
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  echo "$target: ${runs:-?} runs in ${seconds} s, ${#reproducers[@]} reproducers, no crash"
done

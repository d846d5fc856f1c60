#!/usr/bin/env bash
# heif_process_bench.sh [TOOL] — what reading HEIC files in the HEIF decoder program costs tavu-optimize
# (build/bin, or TOOL: pass an older build's to compare):
#   start-up: one small HEIC (libs/vostrane/tests/data/tiny.heic) into PNG, RUNS times (default 30); the
#             mean and the fastest run in ms;
#   batch:    20 HEICs of 12 megapixels (4000 x 3000, made once with heif-enc from the bench corpus's photos,
#             $BENCH_CORPUS, default /work/corpus, into $HEIF_BATCH, default /tmp/tavu-heif-batch) into JPEG
#             with --jobs JOBS (default 4), BATCH_RUNS times (default 3); seconds of each run and the peak
#             resident size of the tool with the programs it waited for.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-$PWD/build/bin/tavu-optimize}
runs=${RUNS:-30}
batch_runs=${BATCH_RUNS:-3}
jobs=${JOBS:-4}
corpus=${BENCH_CORPUS:-/work/corpus}
batch=${HEIF_BATCH:-/tmp/tavu-heif-batch}
[[ -x $tool ]] || { echo "build tavu-optimize first (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

total=0 fastest=
for ((i = 0; i < runs; i++)); do
  start=$(now_ns)
  "$tool" --format PNG --quality 75 --out "$work" libs/vostrane/tests/data/tiny.heic >/dev/null
  took=$(($(now_ns) - start))
  total=$((total + took))
  [[ -z $fastest || $took -lt $fastest ]] && fastest=$took
done
printf 'start-up: one small HEIC: mean %.1f ms, fastest %.1f ms (%d runs)\n' \
  "$(bc -l <<<"$total / $runs / 1000000")" "$(bc -l <<<"$fastest / 1000000")" "$runs"

if [[ ! -f $batch/20.heic ]]; then
  mkdir -p "$batch"
  mapfile -t photos < <(find "$corpus" -maxdepth 1 -name '*.jpg' -size +1M | sort | head -n 5)
  ((${#photos[@]})) || { echo "no photos in $corpus: run /work/shared/corpus/make_bench_corpus.sh" >&2; exit 1; }
  for ((i = 1; i <= 20; i++)); do
    photo=${photos[$(((i - 1) % ${#photos[@]}))]}
    # A different crop of the photo for each file, so that no two encode alike.
    convert "$photo" -resize 4200x3200^ -gravity center -crop "4000x3000+$((i * 7))+$((i * 5))" +repage -strip \
      "$work/photo.png"
    heif-enc -q 80 "$work/photo.png" -o "$batch/$i.heic" >/dev/null
  done
fi
for ((i = 0; i < batch_runs; i++)); do
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f '%e %M' -o "$work/time" "$tool" --format JPEG --quality 75 --jobs "$jobs" --out "$work/out" \
    "$batch" >/dev/null
  read -r seconds kib <"$work/time"
  printf 'batch: 20 HEICs of 12 megapixels, --jobs %s: %s s, peak %d MiB\n' "$jobs" "$seconds" $((kib / 1024))
done

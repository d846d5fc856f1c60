#!/usr/bin/env bash
# memory_check.sh [PHOTO] — the peak resident size of tavu-optimize (build/bin, or $TAVU_OPTIMIZE) on the
# crafted files that declare huge images (bench/make_hostile_inputs.py) and on a photo of at least 50
# megapixels through every output format, one job at a time, so that the memory rule's bound stays visible.
# PHOTO defaults to the largest JPEG of the bench corpus ($BENCH_CORPUS, default /work/corpus) scaled to
# 8660 x 5774 (50 megapixels). CASES picks the groups to run: "hostile photo" (the default), or one of them.
# Prints: case, target, peak MiB, seconds, and the tool's own line (sizes, or the error).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${TAVU_OPTIMIZE:-$PWD/build/bin/tavu-optimize}
cases=${CASES:-hostile photo}
[[ -x $tool ]] || { echo "build tavu-optimize first (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # name target options...
  local name=$1 target=$2
  shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  local line
  line=$(/usr/bin/time -f '%M %e' -o "$work/time" "$tool" --jobs 1 --format "$target" --quality 75 "$@" \
         --out "$work/out" "$work/case" 2>&1 | head -n 1 | cut -f2- | cut -c1-110) || true
  local kib seconds
  read -r kib seconds < <(tail -n 1 "$work/time")
  printf '%-16s %-18s %8d MiB %8s s   %s\n' "$name" "$target $*" $((kib / 1024)) "$seconds" "$line"
}

printf '%-16s %-18s %12s %10s   %s\n' case target peak time result
if [[ $cases == *hostile* ]]; then
  python3 bench/make_hostile_inputs.py "$work/in"
  for file in screen300.gif screen300.apng screen300.webp; do
    cp "$work/in/$file" "$work/case"
    for target in PNG WEBP GIF; do measure "$file" "$target"; done
  done
  cp "$work/in/rle8-11000.bmp" "$work/case"
  for target in PNG JPEG WEBP; do measure rle8-11000.bmp "$target"; done
  cp "$work/in/cmyk-30000.jpg" "$work/case"
  measure cmyk-30000.jpg JXL --lossless
fi
if [[ $cases == *photo* ]]; then
  photo=${1:-}
  if [[ -z $photo ]]; then
    source=$(ls -S "${BENCH_CORPUS:-/work/corpus}"/*.jpg | head -n 1)
    photo=$work/photo50.jpg
    convert "$source" -resize '8660x5774!' -quality 92 "$photo"
  fi
  cp "$photo" "$work/case"
  measure "photo 50 MP" PNG --fastest
  measure "photo 50 MP" PNG
  measure "photo 50 MP" WEBP --lossless
  for target in JPEG WEBP GIF PNM TIFF TGA BMP QOI FARBFELD OPENEXR HDR ICO AVIF HEIC JXL; do
    measure "photo 50 MP" "$target"
  done
fi

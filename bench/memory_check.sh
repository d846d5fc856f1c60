#!/usr/bin/env bash
# memory_check.sh [PHOTO] — the peak resident size of tavu-optimize (build/bin, or $TAVU_OPTIMIZE) on the
# crafted files that declare huge images (bench/make_hostile_inputs.py) and on a 50-megapixel photo through
# every output format, one job at a time, so that the memory rule's bound stays visible. PHOTO defaults to
# the largest photo of the bench corpus ($BENCH_CORPUS, default /work/corpus) scaled to 50 megapixels.
# Prints: case, target, peak MiB, seconds, and the tool's own line (sizes, or the error).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${TAVU_OPTIMIZE:-$PWD/build/bin/tavu-optimize}
[[ -x $tool ]] || { echo "build tavu-optimize first (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 bench/make_hostile_inputs.py "$work/in"
photo=${1:-}
if [[ -z $photo ]]; then
  corpus=${BENCH_CORPUS:-/work/corpus}
  source=$(ls -S "$corpus"/*.jpg | head -n 1)
  photo=$work/in/photo50.jpg
  convert "$source" -resize 8660x5774! -quality 92 "$photo"
fi

measure() {  # name target options...
  local name=$1 target=$2
  shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  local line
  line=$(/usr/bin/time -f '%M %e' -o "$work/time" "$tool" --jobs 1 --format "$target" --quality 75 "$@" \
         --out "$work/out" "$work/case" 2>&1 | head -n 1 | cut -f2- | cut -c1-120) || true
  read -r kib seconds < "$work/time"
  printf '%-16s %-14s %8d MiB %8s s   %s\n' "$name" "$target $*" $((kib / 1024)) "$seconds" "$line"
}

printf '%-16s %-14s %12s %10s   %s\n' case target peak time result
for file in screen300.gif screen300.apng screen300.webp; do
  cp "$work/in/$file" "$work/case"
  for target in PNG WEBP GIF; do measure "$file" "$target"; done
done
cp "$work/in/rle8-11000.bmp" "$work/case"
for target in PNG JPEG WEBP; do measure rle8-11000.bmp "$target"; done
cp "$work/in/cmyk-30000.jpg" "$work/case"
measure cmyk-30000.jpg JXL --lossless
cp "$photo" "$work/case"
for target in PNG JPEG WEBP GIF PNM TIFF TGA BMP QOI FARBFELD OPENEXR HDR ICO AVIF HEIC JXL; do
  measure "photo 50 MP" "$target"
done

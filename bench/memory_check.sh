#!/usr/bin/env bash
# memory_check.sh [PHOTO] — the peak resident size of tavu-optimize (build/bin, or $TAVU_OPTIMIZE) on the
# crafted files that declare huge images or chunks (bench/make_hostile_inputs.py) and on a photo of at least
# 50 megapixels through every output format, one job at a time, so that the memory rule's bound stays visible.
# PHOTO defaults to the largest JPEG of the bench corpus ($BENCH_CORPUS, default /work/corpus) scaled to
# 8660 x 5774 (50 megapixels). CASES picks the groups to run: "hostile photo" (the default), or one of them,
# "animation": a three-frame 3840 x 2160 GIF into AVIF, lossy (encoded) and lossless (refused), or
# "together": eight jobs at once sharing the tool's memory budget, on eight 300-frame 2000 x 2000
# animations to AVIF and eight 11000 x 11000 HEIC and JPEG XL inputs (made with heif-enc and cjxl), run under
# an address-space cap of CAP_GIB (default 8) so that the machine survives; the AVIF case alone takes about
# half an hour on 8 processors.
# Prints: case, target, peak MiB, seconds, and the tool's own line (sizes, or the error); for the groups run
# together, how many were written and the first error.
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

together() {  # name target options...: eight copies of $work/case at once
  local name=$1 target=$2
  shift 2
  rm -rf "$work/out" "$work/many" && mkdir -p "$work/out" "$work/many"
  for i in 1 2 3 4 5 6 7 8; do ln "$work/case" "$work/many/$i"; done
  ( ulimit -v $((${CAP_GIB:-8} * 1024 * 1024))
    /usr/bin/time -f '%M %e' -o "$work/time" "$tool" --jobs 8 --format "$target" --quality 75 "$@" \
      --out "$work/out" "$work/many" >"$work/lines" 2>"$work/stderr" ) || true
  local kib seconds written first_error
  read -r kib seconds < <(tail -n 1 "$work/time")
  # One line a file on standard output; what the libraries print, or an abort under the cap, goes to
  # standard error and is shown only when no file's line tells what went wrong.
  written=$(grep -vc 'error:' "$work/lines" || true)
  first_error=$(grep -m 1 'error:' "$work/lines" | cut -f2- | cut -c1-80 || true)
  [[ -n $first_error ]] || first_error=$(tail -n 1 "$work/stderr" | cut -c1-80)
  printf '%-16s %-18s %8d MiB %8s s   %s written %s\n' "8 x $name" "$target $*" $((kib / 1024)) "$seconds" \
    "$written" "$first_error"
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
  for file in tEXt-2g.png zTXt-2g.png iTXt-2g.png sPLT-2g.png zTXt-790m.png string-2g.exr stringvector-2g.exr \
              floatvector-2g.exr; do
    cp "$work/in/$file" "$work/case"
    measure "$file" PNG
  done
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
if [[ $cases == *animation* ]]; then
  # aom's working set comes mostly with the frame size: a 4K animation of a few frames holds nearly as much as
  # a long one.
  for i in 0 1 2; do
    convert -size 3840x2160 gradient:navy-orange -roll +$((i * 37))+$((i * 23)) "$work/frame$i.png"
  done
  convert -delay 10 "$work"/frame{0,1,2}.png -loop 0 "gif:$work/case"
  measure "GIF 4K x 3" AVIF
  measure "GIF 4K x 3" AVIF --lossless
fi
if [[ $cases == *together* ]]; then
  [[ -f $work/in/screen300.gif ]] || python3 bench/make_hostile_inputs.py "$work/in"
  cp "$work/in/screen300.gif" "$work/case"
  together screen300.gif AVIF
  convert -size 11000x11000 gradient:navy-orange -depth 8 "$work/big.png"
  heif-enc -q 50 "$work/big.png" -o "$work/case" >/dev/null
  together "HEIC 11000²" JPEG
  together "HEIC 11000²" PNG
  cjxl "$work/big.png" "$work/case" -e 1 -d 2 --quiet
  together "JXL 11000²" JPEG
  together "JXL 11000²" PNG
fi

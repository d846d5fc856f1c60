#!/usr/bin/env bash
# Times our Lanczos3 resize (bench/resize_bench) against libvips' on the same work, one thread each:
# 4000x3000 RGBA8 to 1000x750 and 1920x1440, 4000x3000 RGB16 to 1000x750. libvips reads its input from its
# own memory-mapped format so that decoding is not timed; its process start is, and is shown separately by
# the same command on an 8x8 image. libvips shrinks by a box filter before Lanczos3 unless --gap 0 is given,
# so both settings are timed; --gap 0 is the same exact work as ours.
# Usage: bench/compare_resize.sh [build dir, default build]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bin/resize_bench
[[ -x $bench ]] || { echo "build the release preset first: $bench is missing" >&2; exit 1; }

source "$root/bench/bench_common.sh"
require_tools vips:libvips-tools hyperfine:hyperfine convert:imagemagick

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Gradients with Gaussian noise, and an alpha ramp for the RGBA image.
convert -size 4000x3000 gradient:'#203060'-'#e0c070' -attenuate 0.6 +noise Gaussian \
  \( -size 3000x4000 gradient:white-gray40 -rotate 90 \) -alpha off -compose CopyOpacity -composite \
  PNG32:"$work/rgba8.png"
convert -size 4000x3000 gradient:'#203060'-'#e0c070' -attenuate 0.6 +noise Gaussian -depth 16 \
  PNG48:"$work/rgb16.png"
vips copy "$work/rgba8.png" "$work/rgba8.v"
vips copy "$work/rgb16.png" "$work/rgb16.v"
convert -size 8x8 gradient: PNG32:"$work/tiny.png"
vips copy "$work/tiny.png" "$work/tiny.v"

export VIPS_CONCURRENCY=1
hyperfine --warmup 2 --runs 10 --style basic --export-csv "$work/vips.csv" \
  -n start "vips resize $work/tiny.v $work/out.v 0.25 --kernel lanczos3 --gap 0" \
  -n rgba8-1000 "vips resize $work/rgba8.v $work/out.v 0.25 --kernel lanczos3 --gap 0" \
  -n rgba8-1920 "vips resize $work/rgba8.v $work/out.v 0.48 --kernel lanczos3 --gap 0" \
  -n rgb16-1000 "vips resize $work/rgb16.v $work/out.v 0.25 --kernel lanczos3 --gap 0" \
  -n rgba8-1000-gap2 "vips resize $work/rgba8.v $work/out.v 0.25 --kernel lanczos3" \
  -n rgba8-1920-gap2 "vips resize $work/rgba8.v $work/out.v 0.48 --kernel lanczos3" \
  -n rgb16-1000-gap2 "vips resize $work/rgb16.v $work/out.v 0.25 --kernel lanczos3" >/dev/null

"$bench" --benchmark_filter='Lanczos3' --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

# hyperfine reports seconds, Google Benchmark milliseconds (real time, the second column).
awk -F, '
  FNR == 1 { file++ }
  file == 1 && FNR > 1 { vips[$1] = $2 * 1000 }
  file == 2 && /^"BM_/ { gsub(/"/, "", $1); ours[$1] = $3 }
  END {
    split("rgba8-1000 BM_Lanczos3_Rgba8/1000/750 rgba8-1920 BM_Lanczos3_Rgba8/1920/1440 rgb16-1000 BM_Lanczos3_Rgb16/1000/750", m, " ")
    printf "%-28s %8s %9s %14s %10s %16s\n", "work", "ours ms", "vips ms", "vips gap=2 ms", "vips/ours", "(vips-start)/ours"
    for (i = 1; i <= 6; i += 2) {
      o = ours[m[i+1]]; v = vips[m[i]]
      printf "%-28s %8.1f %9.1f %14.1f %10.2f %16.2f\n", m[i+1], o, v, vips[m[i] "-gap2"], v / o, (v - vips["start"]) / o
    }
    printf "vips process start (the same resize of an 8x8 image): %.1f ms\n", vips["start"]
  }' "$work/vips.csv" "$work/ours.csv"

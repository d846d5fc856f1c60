#!/usr/bin/env bash
# Times ImageMagick on the work bench/generic_bench times for us, on the very same files: decoding each
# format's input, encoding the photo in each format, and the whole JPEG-to-target conversion at 1920 pixels
# wide (icons 256), one thread each. ImageMagick's figures include its process start, shown on its own from
# the same command on an 8x8 image; its encodes read the photo from its memory-mapped pixel cache (MPC), so
# that decoding is not timed. Work ImageMagick 6 cannot do (QOI, Farbfeld, and OpenEXR in Debian's build)
# shows n/a.
# Usage: bench/generic_compare.sh [build dir, default build] [photo, default the benchmark corpus' 12 MP photo]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
photo=${2:-/tmp/corpus/sunset_by_Aitzol_Berasategi.jpg}
bench=$build/bin/generic_bench
[[ -x $bench ]] || { echo "build the release preset first: $bench is missing" >&2; exit 1; }
[[ -f $photo ]] || { echo "no photo at $photo (make the benchmark corpus with make_bench_corpus.sh /tmp/corpus)" >&2; exit 1; }

source "$root/bench/bench_common.sh"
require_tools hyperfine:hyperfine convert:imagemagick

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ours first; the run also leaves every decode input in $work (photo.ppm, photo.tiff, ..., icon.ico).
TAVU_BENCH_PHOTO=$photo TAVU_BENCH_DUMP=$work "$bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/ours.csv"

convert "$work/photo.ppm" "$work/photo.mpc"
convert "$work/icon.ico" "$work/icon.mpc"
convert -size 8x8 gradient: "$work/tiny.ppm"

export MAGICK_THREAD_LIMIT=1
im=(-n start "convert $work/tiny.ppm null:")
for ext in ppm tiff bmp hdr dds jpg; do
  im+=(-n "decode-$ext" "convert $work/photo.$ext null:")
done
im+=(-n decode-ico "convert $work/icon.ico null:")
# Our TIFF is uncompressed and our TGA run-length encoded: ImageMagick is asked for the same.
declare -A extra=([tiff]="-compress None" [tga]="-compress RLE")
for ext in ppm tiff bmp hdr tga; do
  im+=(-n "encode-$ext" "convert $work/photo.mpc ${extra[$ext]:-} $work/out.$ext")
  im+=(-n "optimize-$ext" "convert $photo -filter Lanczos -resize '1920x>' ${extra[$ext]:-} $work/out.$ext")
done
im+=(-n encode-ico "convert $work/icon.mpc $work/out.ico")
im+=(-n optimize-ico "convert $photo -filter Lanczos -resize '256x256>' $work/out.ico")
hyperfine --warmup 1 --runs 5 --style basic --export-csv "$work/im.csv" "${im[@]}" >/dev/null

# hyperfine reports seconds (the median is the fourth column), Google Benchmark milliseconds (real time,
# the third column).
awk -F, '
  FNR == 1 { file++ }
  file == 1 && /_median"/ { name = $1; gsub(/"|_median/, "", name); ours[name] = $3 }
  file == 2 && FNR > 1 { im[$1] = $4 * 1000 }
  END {
    split("PNM:ppm TIFF:tiff BMP:bmp ICO:ico HDR:hdr OpenEXR: Farbfeld: QOI: TGA:tga DDS:dds JPEG:jpg", formats, " ")
    split("Decode:decode Encode:encode Optimize:optimize", works, " ")
    start = im["start"]
    printf "%-18s %9s %9s %15s %9s %17s\n", "work", "ours ms", "IM ms", "IM-start ms", "IM/ours", "(IM-start)/ours"
    for (w = 1; w <= 3; w++) {
      split(works[w], wk, ":")
      for (f = 1; f <= 11; f++) {
        split(formats[f], fm, ":")
        name = wk[1] "/" fm[1]
        if (!(name in ours)) continue
        key = wk[2] "-" fm[2]
        if (fm[2] == "" || !(key in im)) {
          printf "%-18s %9.1f %9s %15s %9s %17s\n", name, ours[name], "n/a", "n/a", "n/a", "n/a"
          continue
        }
        o = ours[name]; v = im[key]
        printf "%-18s %9.1f %9.1f %15.1f %9.2f %17.2f\n", name, o, v, v - start, v / o, (v - start) / o
      }
    }
    printf "ImageMagick process start (8x8 image to null:): %.1f ms; both sides on one thread\n", start
    for (name in ours) if (name ~ /^Resize/) printf "%s (ours, no counterpart above): %.1f ms\n", name, ours[name]
  }' "$work/ours.csv" "$work/im.csv"

#!/usr/bin/env bash
# Compares our AVIF, HEIC and JPEG XL output with the formats' reference encoders on the corpus photos, at
# equal settings: output size and wall time of one process per file (best of RUNS). Our side is
# `tavu-optimize` with the user's quality; the reference tools get the settings our encoders derive from it.
#   AVIF: avifenc (libavif-bin) with the same speed (6), the same quantizers for colour and alpha, 4:2:0, and
#         -j 4 (our encoder lets libavif use up to 4 threads).
#   HEIC: heif-enc (libheif-examples) at the same quality; both let x265 use every core.
#   JPEG XL: cjxl (libjxl-tools) at the same distance and effort 7, with its own thread pool and with one
#         thread (ours runs libjxl on the calling thread).
#   JPEG -> JPEG XL lossless recompression: ours against cjxl's lossless transcode (its default for JPEG
#         input), effort 7, with one thread and its own pool.
# Columns: bytes (B), process wall time (ms), our encode step alone (enc ms, from the library's log: without
# the process start and the reading of the input), and the ratios ours / reference of size and wall time.
# Every tool reads the same pixels: each photo is decoded once by ImageMagick (oriented, profiles stripped,
# 8-bit sRGB) into a PNG, which ours, avifenc and heif-enc read, and a PPM for cjxl (a PNG's gAMA/cHRM chunks
# would make cjxl record a colour encoding ours does not).
# Usage: bench/modern_formats_bench.sh [corpus dir, default /work/corpus] [build dir, default build]
# Environment: QUALITIES (user qualities, default "75"), RUNS (default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_common.sh"
comparison_setup /work/corpus "$@"
require_tools avifenc:libavif-bin heif-enc:libheif-examples cjxl:libjxl-tools convert:imagemagick

row() { printf '%-36s %9s %8s %8s %9s %8s %6s %6s %9s %8s %6s %6s\n' "$@"; }

# compare NAME OURS-FILE OURS-MS ENC-MS REF-FILE REF-MS [REF1-FILE REF1-MS]: one row of sizes, times and the
# ratios ours / reference.
compare() {
  local ours_b ref_b ref1_b ref1=("" "" "" "")
  ours_b=$(size_of "$2")
  ref_b=$(size_of "$5")
  if (($# > 6)); then
    ref1_b=$(size_of "$7")
    ref1=("$ref1_b" "$8" "$(ratio "$ours_b" "$ref1_b")" "$(ratio "$3" "$8")")
  fi
  row "$1" "$ours_b" "$3" "$4" "$ref_b" "$6" "$(ratio "$ours_b" "$ref_b")" "$(ratio "$3" "$6")" "${ref1[@]}"
}

photos=()
for f in "$corpus"/*.jpg; do [[ -f $f ]] && photos+=("$f"); done
names=()
for photo in "${photos[@]}"; do
  name=$(basename "${photo%.*}")
  convert "$photo" -auto-orient -strip -colorspace sRGB -depth 8 -type TrueColor "$work/$name.png"
  convert "$work/$name.png" "$work/$name.ppm"
  names+=("$name")
done

run_avif() {  # user quality
  local q=$1 mq quantizer
  mq=$(map_quality avif "$q")
  quantizer=$(( ((100 - mq) * 63 + 50) / 100 ))
  echo
  echo "AVIF, user quality $q (mapped $mq, quantizer $quantizer): ref = avifenc -j 4 -s 6 -y 420 --min/--max/--minalpha/--maxalpha $quantizer"
  row file "ours B" "ours ms" "enc ms" "ref B" "ref ms" "B/ref" "t/ref" "" "" "" ""
  for name in "${names[@]}"; do
    local out=$work/out-$name ours_ms enc_ms ref_ms
    mkdir -p "$out"
    read -r ours_ms enc_ms < <(time_ours --format AVIF --quality "$q" --out "$out" "$work/$name.png")
    ref_ms=$(best_ms avifenc -j 4 -s 6 -y 420 --min "$quantizer" --max "$quantizer" --minalpha "$quantizer" \
      --maxalpha "$quantizer" "$work/$name.png" "$out/ref.avif")
    compare "$name" "$out/$name.avif" "$ours_ms" "$enc_ms" "$out/ref.avif" "$ref_ms"
    rm -rf "$out"
  done
}

run_heic() {  # user quality
  local q=$1 mq
  mq=$(map_quality heic "$q")
  echo
  echo "HEIC, user quality $q (mapped $mq): ref = heif-enc -q $mq"
  row file "ours B" "ours ms" "enc ms" "ref B" "ref ms" "B/ref" "t/ref" "" "" "" ""
  for name in "${names[@]}"; do
    local out=$work/out-$name ours_ms enc_ms ref_ms
    mkdir -p "$out"
    read -r ours_ms enc_ms < <(time_ours --format HEIC --quality "$q" --out "$out" "$work/$name.png")
    ref_ms=$(best_ms heif-enc -q "$mq" "$work/$name.png" -o "$out/ref.heic")
    compare "$name" "$out/$name.heic" "$ours_ms" "$enc_ms" "$out/ref.heic" "$ref_ms"
    rm -rf "$out"
  done
}

# The distance our encoder derives from a mapped quality, in single precision as it does.
jxl_distance() {
  python3 -c "
import struct, sys
f = lambda v: struct.unpack('f', struct.pack('f', v))[0]
q = int(sys.argv[1]); qp = f(min(q, 99))
d = f(f(f(100 - qp) * f(0.09)) + f(0.1)) if q >= 30 else f(f(f(qp * f(-1.15)) + f(f(f(0.017666666) * qp) * qp)) + 25)
print(repr(d))" "$1"
}

run_jxl() {  # user quality
  local q=$1 mq distance
  mq=$(map_quality jxl "$q")
  distance=$(jxl_distance "$mq")
  echo
  echo "JPEG XL, user quality $q (mapped $mq, distance $distance): ref = cjxl -d $distance -e 7 (own pool); ref1 = the same with --num_threads=1"
  row file "ours B" "ours ms" "enc ms" "ref B" "ref ms" "B/ref" "t/ref" "ref1 B" "ref1 ms" "B/ref1" "t/ref1"
  for name in "${names[@]}"; do
    local out=$work/out-$name ours_ms enc_ms ref_ms ref1_ms
    mkdir -p "$out"
    read -r ours_ms enc_ms < <(time_ours --format JXL --quality "$q" --out "$out" "$work/$name.png")
    ref_ms=$(best_ms cjxl -d "$distance" -e 7 "$work/$name.ppm" "$out/ref.jxl")
    ref1_ms=$(best_ms cjxl -d "$distance" -e 7 --num_threads=1 "$work/$name.ppm" "$out/ref1.jxl")
    compare "$name" "$out/$name.jxl" "$ours_ms" "$enc_ms" "$out/ref.jxl" "$ref_ms" "$out/ref1.jxl" "$ref1_ms"
    rm -rf "$out"
  done
}

run_recompression() {
  echo
  echo "JPEG -> JPEG XL lossless recompression: ref = cjxl -e 7 (lossless transcode, own pool); ref1 = the same with --num_threads=1"
  row file "ours B" "ours ms" "" "ref B" "ref ms" "B/ref" "t/ref" "ref1 B" "ref1 ms" "B/ref1" "t/ref1"
  for photo in "${photos[@]}"; do
    local name out ours_ms enc_ms ref_ms ref1_ms
    name=$(basename "${photo%.*}")
    out=$work/out-$name
    mkdir -p "$out"
    read -r ours_ms enc_ms < <(time_ours --format JXL --lossless --out "$out" "$photo")
    ref_ms=$(best_ms cjxl -e 7 --lossless_jpeg=1 "$photo" "$out/ref.jxl")
    ref1_ms=$(best_ms cjxl -e 7 --lossless_jpeg=1 --num_threads=1 "$photo" "$out/ref1.jxl")
    compare "$name" "$out/$name.jxl" "$ours_ms" "" "$out/ref.jxl" "$ref_ms" "$out/ref1.jxl" "$ref1_ms"
    rm -rf "$out"
  done
}

echo "corpus $corpus: ${#names[@]} photos; best of $runs runs; $(nproc) processors; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for q in $qualities; do
  run_avif "$q"
  run_heic "$q"
  run_jxl "$q"
done
run_recompression

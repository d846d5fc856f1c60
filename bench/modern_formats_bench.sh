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
#   JPEG XL batch: the BATCH largest photos (default 8) in one `tavu-optimize --jobs BATCH` process against
#         as many single-threaded cjxl processes started at once, same distance and effort; runs interleaved
#         (ours, cjxl, ours, cjxl, ...), best wall time of each. Besides wall and CPU time (user + sys) it
#         prints the peak resident size (ours: the process; cjxl: the sum of the processes' peaks), our
#         encodes running at once, on average and at most (from decoding's end to encoding's end, from the
#         library's log), and our CPU time over wall time: the busy cores.
# Columns: bytes (B), process wall time (ms), our encode step alone (enc ms, from the library's log: without
# the process start and the reading of the input), and the ratios ours / reference of size and wall time.
# Every tool reads the same pixels: each photo is decoded once by ImageMagick (oriented, profiles stripped,
# 8-bit sRGB) into a PNG, which ours, avifenc and heif-enc read, and a PPM for cjxl (a PNG's gAMA/cHRM chunks
# would make cjxl record a colour encoding ours does not).
# Usage: bench/modern_formats_bench.sh [corpus dir, default /work/corpus] [build dir, default build]
# Environment: QUALITIES (user qualities, default "75"), RUNS (default 3), SECTIONS (default "avif heic jxl
# batch recompression": which tables to print).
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

# run_timed LOG CMD...: runs CMD with its stderr lines time-stamped into LOG; prints "wall-ms cpu-s peak-KiB".
run_timed() {
  local log=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null \
    2> >(perl -MTime::HiRes=time -ne 'printf "%.3f %s", time, $_' >"$log")
  wait
  awk '{ printf "%.1f %.1f %d\n", $1 * 1000, $2 + $3, $4 }' "$work/time"
}

batch_row() { printf '%-6s %9s %9s %6s %8s %8s %8s %8s %9s %8s  %s\n' "$@"; }
busy() { awk -v cpu="$1" -v ms="$2" 'BEGIN { printf "%.2f", cpu * 1000 / ms }'; }  # CPU seconds, wall ms

run_jxl_batch() {  # user quality
  local q=$1 mq distance batch=${BATCH:-8} name
  mq=$(map_quality jxl "$q")
  distance=$(jxl_distance "$mq")
  # The largest photos by pixel count.
  local chosen=() in=$work/batch-in
  mapfile -t chosen < <(for name in "${names[@]}"; do
    identify -format "%w %h $name\n" "$work/$name.png"; done | awk '{ print $1 * $2, $3 }' | sort -rn |
    head -n "$batch" | cut -d' ' -f2)
  rm -rf "$in" && mkdir -p "$in"
  for name in "${chosen[@]}"; do ln -s "$work/$name.png" "$in/$name.png"; done
  echo
  echo "JPEG XL batch, user quality $q (distance $distance): ${#chosen[@]} photos, ours = tavu-optimize" \
    "--jobs ${#chosen[@]}; ref = ${#chosen[@]} x cjxl -d $distance -e 7 --num_threads=1 at once"
  echo "photos: ${chosen[*]}"
  batch_row run "ours ms" "ref ms" "t/ref" "ours cpu" "ref cpu" "ours MiB" "ref MiB" "ours busy" "ref busy" \
    "encodes at once"
  local best_ours="" best_ref="" ours_b ref_b encodes=""
  for ((r = 1; r <= runs; r++)); do
    local out=$work/batch-out mine ref ref_cpu ref_mib=0 name
    rm -rf "$out" && mkdir -p "$out/ref"
    read -r -a mine < <(TAVU_LOG=info run_timed "$work/batch.log" "$ours" --jobs "${#chosen[@]}" --format JXL \
      --quality "$q" --out "$out" "$in")
    # Encodes running: from a file's end of decoding to its end of encoding.
    encodes=$(awk '
      / decode finish: / { split($0, f, "decode finish: "); split(f[2], n, ", "); start[n[1]] = $1 }
      / encode finish: / { split($0, f, "encode finish: "); split(f[2], n, ", ")
                           print start[n[1]], 1; print $1, -1 }
      ' "$work/batch.log" | sort -n | awk -v wall="${mine[0]}" '
      { if (NR > 1) area += running * ($1 - last); running += $2; last = $1; if (running > most) most = running }
      END { printf "%.2f average, %d most", area * 1000 / wall, most }')
    local start_ns
    start_ns=$(now_ns)
    for name in "${chosen[@]}"; do
      /usr/bin/time -f '%U %S %M' -o "$out/ref/$name.time" cjxl -d "$distance" -e 7 --num_threads=1 \
        "$work/$name.ppm" "$out/ref/$name.jxl" >/dev/null 2>&1 &
    done
    wait
    ref=$(awk -v ns=$(($(now_ns) - start_ns)) 'BEGIN { printf "%.1f", ns / 1e6 }')
    read -r ref_cpu ref_mib < <(cat "$out"/ref/*.time |
      awk '{ cpu += $1 + $2; kib += $3 } END { printf "%.1f %d\n", cpu, kib / 1024 }')
    batch_row "$r" "${mine[0]}" "$ref" "$(ratio "${mine[0]}" "$ref")" "${mine[1]}" "$ref_cpu" $((mine[2] / 1024)) \
      "$ref_mib" "$(busy "${mine[1]}" "${mine[0]}")" "$(busy "$ref_cpu" "$ref")" "$encodes"
    if [[ -z $best_ours ]] || awk -v a="${mine[0]}" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then
      best_ours=${mine[0]}
    fi
    if [[ -z $best_ref ]] || awk -v a="$ref" -v b="$best_ref" 'BEGIN { exit !(a < b) }'; then best_ref=$ref; fi
    ours_b=$(cat "$out"/*.jxl | wc -c)
    ref_b=$(cat "$out"/ref/*.jxl | wc -c)
  done
  echo "best   ours $best_ours ms, ref $best_ref ms, t/ref $(ratio "$best_ours" "$best_ref");" \
    "bytes ours $ours_b, ref $ref_b, B/ref $(ratio "$ours_b" "$ref_b")"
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
sections=${SECTIONS:-avif heic jxl batch recompression}
for q in $qualities; do
  [[ $sections != *avif* ]] || run_avif "$q"
  [[ $sections != *heic* ]] || run_heic "$q"
  [[ $sections != *jxl* ]] || run_jxl "$q"
  [[ $sections != *batch* ]] || run_jxl_batch "$q"
done
[[ $sections != *recompression* ]] || run_recompression

#!/usr/bin/env bash
# Palette PNG output against the reference quantiser, in one run: ours is the image library's PNG encoder
# with `indexed` and quality Q (tavu-optimize --format PNG --indexed --quality Q: libimagequant with full
# dithering, then our lossless optimiser); the references are `pngquant --quality 0-Q` (dithered, its
# default) and `pngquant --nofs` (undithered), each followed by `oxipng -o2`, and sharp's palette PNG at its
# highest effort and compression level (bench/tools/sharp_palette.mjs). Each step runs over the whole
# folder, files in parallel (tavu-optimize, oxipng and sharp in one process each, pngquant eight processes at
# a time), and its wall and CPU times are summed per pipeline. Prints bytes per file, totals, times, ours
# against sharp, Tavu's time by stage, and checks that every output opens in ImageMagick with the input's
# size. REPEAT=N runs the pipelines N times, interleaved, and reports their median times. LARGE=FILE also
# times ours and sharp on that one image alone in every run (a 50-megapixel test image: convert
# logo+emerald.png -resize 7071x7536 large.png).
# Usage: bench/png_palette_bench.sh [PNG folder or corpus dir, default /tmp/corpus] [quality, default 75]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-/tmp/corpus}
quality=${2:-75}
ours=${TAVU_OPTIMIZE:-$root/build/bin/tavu-optimize}
[[ -x $ours ]] || { echo "build the release preset first" >&2; exit 1; }
[[ -d $corpus ]] || /work/shared/corpus/make_bench_corpus.sh "$corpus"
# The reference tools are for comparison only, never dependencies of the application.
command -v pngquant >/dev/null || apt-get install -y -qq pngquant >/dev/null
oxipng=$root/bench/tools/node_modules/oxipng/bin/oxipng-4.0.3-x86_64-unknown-linux-musl/oxipng
sharp=(node "$root/bench/tools/sharp_palette.mjs" "$quality")
[[ -x $oxipng && -d $root/bench/tools/node_modules/sharp ]] ||
  npm ci --prefix "$root/bench/tools" --ignore-scripts --no-audit --no-fund >/dev/null
chmod +x "$oxipng"

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/ours" "$work/fs" "$work/fs-opt" "$work/nofs" "$work/nofs-opt" "$work/sharp" \
  "$work/large-ours" "$work/large-sharp"
for f in "$corpus"/*.png; do cp "$f" "$work/in/"; done

# timed NAME CMD... — runs the command once, adding "wall user+system" seconds to $work/NAME.run, the
# current run of that pipeline.
timed() {
  local name=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$work/raw" "$@" >>"$work/$name.log" 2>&1 || true
  local before; before=$(cat "$work/$name.run" 2>/dev/null || echo "0 0")
  awk -v b="$before" '{ split(b, p, " "); printf "%.2f %.2f\n", p[1] + $1, p[2] + $2 + $3 }' "$work/raw" >"$work/$name.run"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# finish_run NAME: the run's sums join NAME.times, and NAME.time holds the medians of all runs so far.
finish_run() {
  cat "$work/$1.run" >>"$work/$1.times"; rm "$work/$1.run"
  echo "$(cut -d' ' -f1 "$work/$1.times" | median) $(cut -d' ' -f2 "$work/$1.times" | median)" >"$work/$1.time"
}
# quantise OUT_DIR [--nofs]: pngquant over the inputs, eight at a time. It writes nothing for a file it cannot
# bring under the quality; the input stands in for it then.
quantise=(sh -c 'ls "$1"/in/*.png | xargs -P 8 -I{} sh -c '\''b=$(basename "$1"); pngquant --force \
  --quality "0-$2" $4 --output "$3/$b" "$1" 2>/dev/null || cp "$1" "$3/$b"'\'' _ {} "$2" "$3" "$4"' _ "$work" "$quality")
# An older build without --stages (for before/after tables) runs without the breakdown.
stages=--stages; [[ $("$ours" --stages 2>&1 || true) == *"unknown option"* ]] && stages=
for ((run = 0; run < ${REPEAT:-1}; ++run)); do
  rm -f "$work/ours.log"
  timed ours "$ours" --format PNG --indexed --quality "$quality" $stages --out "$work/ours" "$work"/in/*.png
  timed fs "${quantise[@]}" "$work/fs" ""
  timed fs "$oxipng" -o2 -q --dir "$work/fs-opt" "$work"/fs/*.png
  timed nofs "${quantise[@]}" "$work/nofs" --nofs
  timed nofs "$oxipng" -o2 -q --dir "$work/nofs-opt" "$work"/nofs/*.png
  timed sharp "${sharp[@]}" "$work/sharp" "$work"/in/*.png
  pipelines=(ours fs nofs sharp)
  if [[ -n ${LARGE:-} ]]; then
    timed large-ours "$ours" --format PNG --indexed --quality "$quality" --out "$work/large-ours" "$LARGE"
    timed large-sharp "${sharp[@]}" "$work/large-sharp" "$LARGE"
    pipelines+=(large-ours large-sharp)
  fi
  for name in "${pipelines[@]}"; do finish_run "$name"; done
done

# oxipng writes nothing when it finds nothing smaller: its input stands for its output then.
size_of() { stat -c %s "$1" 2>/dev/null || stat -c %s "$2"; }
# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
row='%-34s %10s %10s %14s %16s %10s %11s\n'
printf "$row" file input ours pngquant+oxipng "--nofs +oxipng" sharp "ours/sharp"
total_ours=0; total_fs=0; total_nofs=0; total_sharp=0
for f in "$work"/in/*.png; do
  b=$(basename "$f")
  s_ours=$(stat -c %s "$work/ours/$b")
  s_fs=$(size_of "$work/fs-opt/$b" "$work/fs/$b"); s_nofs=$(size_of "$work/nofs-opt/$b" "$work/nofs/$b")
  s_sharp=$(stat -c %s "$work/sharp/$b")
  size_in=$(identify -format '%wx%h' "$f[0]")
  for out in "$work/ours/$b" "$work/sharp/$b"; do
    size_out=$(identify -format '%wx%h' "$out[0]")
    [[ $size_in == "$size_out" ]] || echo "  $out: output is $size_out, input $size_in" >&2
  done
  printf "$row" "${b%.png}" "$(stat -c %s "$f")" "$s_ours" "$s_fs" "$s_nofs" "$s_sharp" "$(ratio "$s_ours" "$s_sharp")"
  total_ours=$((total_ours + s_ours)); total_fs=$((total_fs + s_fs)); total_nofs=$((total_nofs + s_nofs))
  total_sharp=$((total_sharp + s_sharp))
done
printf "$row" "total bytes" "" "$total_ours" "$total_fs" "$total_nofs" "$total_sharp" \
  "$(ratio "$total_ours" "$total_sharp")"
# times_row LABEL FIELD PIPELINE...: one time (1 wall, 2 CPU) of each pipeline, then the first against the last.
times_row() {
  local label=$1 field=$2; shift 2
  local values=() name
  for name in "$@"; do values+=("$(cut -d' ' -f"$field" "$work/$name.time")"); done
  printf "$row" "$label" "" "${values[0]}" "${values[1]}" "${values[2]}" "${values[3]}" \
    "$(ratio "${values[0]}" "${values[3]}")"
}
times_row "wall time (s)" 1 ours fs nofs sharp
times_row "CPU time (s)" 2 ours fs nofs sharp
if [[ -n ${LARGE:-} ]]; then
  echo
  printf '%-34s %10s %10s %10s %11s\n' "$(basename "$LARGE") alone ($(identify -format '%wx%h' "$LARGE[0]"))" \
    "" ours sharp "ours/sharp"
  for field in 1 2; do
    label=("" "wall time (s)" "CPU time (s)")
    a=$(cut -d' ' -f"$field" "$work/large-ours.time"); b=$(cut -d' ' -f"$field" "$work/large-sharp.time")
    printf '%-34s %10s %10s %10s %11s\n' "${label[field]}" "" "$a" "$b" "$(ratio "$a" "$b")"
  done
  printf '%-34s %10s %10s %10s\n' "bytes" "" "$(stat -c %s "$work/large-ours/$(basename "$LARGE")")" \
    "$(stat -c %s "$work/large-sharp/$(basename "$LARGE")")"
fi
echo "(times: median of ${REPEAT:-1} interleaved runs)"
echo
echo "Tavu's time by stage, summed over the files (ms, last run):"
awk -F'\t' 'NF >= 10 { t += $6; for (i = 7; i <= 10; ++i) if ($i != "-") s[i] += $i }
  END { printf "total %.0f, decode %.0f, quantise %.0f, write %.0f, optimise %.0f\n", t, s[7], s[8], s[9], s[10] }' \
  "$work/ours.log"

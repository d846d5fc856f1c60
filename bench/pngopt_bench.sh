#!/usr/bin/env bash
# pngopt_bench.sh [CORPUS_DIR] — Tavu's lossless PNG output (tavu-optimize --format PNG --lossless: decode,
# write, optimise) against oxipng -o2, the speed to match, and optipng -o7, the size no output may exceed
# (zopflipng too with ZOPFLI=1). Each tool runs once over the whole folder in one process, files in parallel
# as each does by default, so its wall and CPU times are those of a user converting a folder. Tavu's time is
# also split into its stages (decode, pixel conversion, PNG writing, optimiser) from the library's log
# records. With BEFORE=/path/to/an/older/tavu-optimize that build runs in the same session as a column of its
# own. Every output of ours is checked with ImageMagick (16-bit RGBA) against the same build's --fastest
# output, which has the same decoding and 8-bit conversion but no optimiser, so a difference is the
# optimiser's. REPEAT=N runs every timed tool N times, interleaved, and reports the median times.
# The corpus comes from /work/shared/corpus/make_bench_corpus.sh (default /tmp/corpus, made when missing); a
# few generated images are added. Needs optipng, imagemagick, npm (zopfli with ZOPFLI=1).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${TAVU_OPTIMIZE:-$ROOT/build/bin/tavu-optimize}
BEFORE=${BEFORE:-}
CORPUS=${1:-/tmp/corpus}
[[ -x $TOOL ]] || { echo "build first: cmake --build --preset release --target tavu-optimize" >&2; exit 1; }
[[ -d $CORPUS ]] || /work/shared/corpus/make_bench_corpus.sh "$CORPUS"
# The reference tools are for comparison only, never dependencies of the application.
command -v optipng >/dev/null || apt-get install -y -qq optipng >/dev/null
[[ -z ${ZOPFLI:-} ]] || command -v zopflipng >/dev/null || apt-get install -y -qq zopfli >/dev/null
OXIPNG=$ROOT/bench/tools/node_modules/oxipng/bin/oxipng-4.0.3-x86_64-unknown-linux-musl/oxipng
[[ -x $OXIPNG ]] || npm ci --prefix "$ROOT/bench/tools" --ignore-scripts --no-audit --no-fund >/dev/null
chmod +x "$OXIPNG"
WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
TOOLS="ours oxipng optipng${BEFORE:+ before}${ZOPFLI:+ zopfli}"
REPEAT=${REPEAT:-1}
mkdir -p "$WORK/in" "$WORK/fastest"; for t in $TOOLS; do mkdir -p "$WORK/$t"; done

# The corpus PNGs, the readable PNG suite files (names starting with x are broken on purpose), and a
# few generated images: a screenshot-like UI mock, a downscaled photo, a 16-bit gradient, an RGBA icon.
for f in "$CORPUS"/*.png; do cp "$f" "$WORK/in/"; done
for f in "$CORPUS"/pngsuite/*/*.png; do
  b=$(basename "$f"); [[ $b == x* ]] || cp "$f" "$WORK/in/suite-$b"
done
# Text-like runs of small dark bars stand in for UI lettering (no fonts needed).
bars=$(awk 'BEGIN { srand(7); for (y = 120; y < 840; y += 22) for (x = 60; x < 740; x += 6 + int(rand() * 5))
  if (rand() < 0.8) printf "rectangle %d,%d %d,%d ", x, y, x + 3, y + 8 + int(rand() * 4) }')
convert -size 1600x900 xc:'#f4f4f6' -fill '#2b5fb4' -draw 'rectangle 0,0 1600,48' \
  -fill white -draw 'rectangle 40,90 760,860' -fill '#dde3ea' -draw 'rectangle 800,90 1560,500' \
  -fill '#333' -draw "$bars" -fill '#e06c2a' -draw 'roundrectangle 820,540 1000,580 8,8' \
  -depth 8 "$WORK/in/gen-ui-mock.png"
photo=$(ls "$CORPUS"/*.jpg 2>/dev/null | head -1 || true)
[[ -n $photo ]] && convert "$photo" -resize 1600x1600 -depth 8 "$WORK/in/gen-photo.png"
convert -size 512x512 gradient:'#102030-#e0c0a0' -depth 16 "$WORK/in/gen-gradient16.png"
convert -size 256x256 radial-gradient:'rgba(255,80,0,1)-rgba(0,0,255,0)' -depth 8 "$WORK/in/gen-icon-rgba.png"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# timed NAME CMD... — runs the command once, appending "wall user+system" seconds to $WORK/NAME.times;
# NAME.time gets the medians of all runs so far.
timed() {
  local name=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$WORK/$name.raw" "$@" >"$WORK/$name.log" 2>&1 || true
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$WORK/$name.raw" >>"$WORK/$name.times"
  echo "$(cut -d' ' -f1 "$WORK/$name.times" | median) $(cut -d' ' -f2 "$WORK/$name.times" | median)" >"$WORK/$name.time"
}
# An older build without --stages (TAVU_OPTIMIZE for before/after tables) runs without the breakdown.
stages=--stages; [[ $("$TOOL" --stages 2>&1 || true) == *"unknown option"* ]] && stages=
for ((run = 0; run < REPEAT; ++run)); do
  timed ours "$TOOL" --format PNG --lossless --quality 100 $stages --out "$WORK/ours" "$WORK"/in/*.png
  [[ -z $BEFORE ]] || timed before "$BEFORE" --format PNG --lossless --quality 100 --out "$WORK/before" "$WORK"/in/*.png
  # oxipng writes nothing when it finds nothing smaller; size_of then counts the input.
  timed oxipng "$OXIPNG" -o2 -q --dir "$WORK/oxipng" "$WORK"/in/*.png
done
# optipng -o7 is the size bound, not a speed to match: one run is enough.
# optipng and zopflipng take one file a process: eight at a time, like the others' parallelism.
timed optipng sh -c 'ls "$1"/in/*.png | xargs -P 8 -I{} sh -c "optipng -quiet -o7 -dir \"$1/optipng\" {} || true"' _ "$WORK"
[[ -z ${ZOPFLI:-} ]] ||
  timed zopfli sh -c 'cd "$1/in" && ls *.png | xargs -P 8 -I{} sh -c "zopflipng -y {} ../zopfli/{} >/dev/null || true"' _ "$WORK"
"$TOOL" --format PNG --lossless --quality 100 --fastest --out "$WORK/fastest" "$WORK"/in/*.png >/dev/null

# A file without gAMA/sRGB reads as another colour space than its source with one; the samples are what count.
rgba16() { convert "$1" -set colorspace sRGB -depth 16 rgba:- 2>/dev/null; }
same() { [[ -f $2 ]] && cmp -s <(rgba16 "$1") <(rgba16 "$2"); }
size_of() { stat -c %s "$1" 2>/dev/null || stat -c %s "$2"; }  # an output a tool did not write counts as the input

printf '| file | input |'; for t in $TOOLS; do printf ' %s |' "$t"; done; printf '\n|---|---:|'
for t in $TOOLS; do printf -- '---:|'; done; echo
declare -A total=(); tin=0; worse=0; bad=0
for f in "$WORK"/in/*.png; do
  b=$(basename "$f"); si=$(stat -c %s "$f"); tin=$((tin + si)); mark=""
  so=$(size_of "$WORK/ours/$b" "$f"); sp=$(size_of "$WORK/optipng/$b" "$f")
  if ! same "$WORK/fastest/$b" "$WORK/ours/$b"; then mark=" (PIXELS DIFFER)"; bad=$((bad + 1)); fi
  if (( so > sp )); then mark="$mark (larger than optipng)"; worse=$((worse + 1)); fi
  printf '| %s | %d |' "$b" "$si"
  for t in $TOOLS; do
    s=$(size_of "$WORK/$t/$b" "$f"); total[$t]=$(( ${total[$t]:-0} + s ))
    if [[ $t == ours ]]; then printf ' %d%s |' "$s" "$mark"; else printf ' %d |' "$s"; fi
  done; echo
done
printf '| **total bytes** | %d |' "$tin"; for t in $TOOLS; do printf ' %d |' "${total[$t]}"; done; echo
printf '| **wall time (s)** | |'; for t in $TOOLS; do printf ' %s |' "$(cut -d' ' -f1 "$WORK/$t.time")"; done; echo
printf '| **CPU time (s)** | |'; for t in $TOOLS; do printf ' %s |' "$(cut -d' ' -f2 "$WORK/$t.time")"; done; echo
echo "(times: median of $REPEAT interleaved runs; optipng and zopfli once)"
echo
echo "files larger than optipng's: $worse; files whose pixels differ: $bad"
echo
# tavu-optimize --stages: path, in, out, WxH, WxH, ms, decode, prepare, write, optimise (ms, "-" when absent).
echo "Tavu's time by stage, summed over the files (ms; stages run on several files at once):"
awk -F'\t' 'NF >= 10 { t += $6; for (i = 7; i <= 10; ++i) if ($i != "-") s[i] += $i }
  END { printf "| total | decode | pixels | write | optimise |\n|---:|---:|---:|---:|---:|\n";
        printf "| %.0f | %.0f | %.0f | %.0f | %.0f |\n", t, s[7], s[8], s[9], s[10] }' "$WORK/ours.log"

#!/usr/bin/env bash
# pngopt_bench.sh [CORPUS_DIR] — compares tavu-pngopt with `optipng -o7` and `zopflipng` on real PNGs:
# output size per file and total wall time per tool. Every output is checked against its input with
# ImageMagick (16-bit RGBA). The corpus comes from /work/shared/corpus/make_bench_corpus.sh (default
# /tmp/corpus, made when missing); a few generated images are added. Needs optipng, zopfli, imagemagick.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${TAVU_PNGOPT:-$ROOT/build/bin/tavu-pngopt}
CORPUS=${1:-/tmp/corpus}
[[ -x $TOOL ]] || { echo "build first: cmake --build --preset release --target tavu-pngopt" >&2; exit 1; }
[[ -d $CORPUS ]] || /work/shared/corpus/make_bench_corpus.sh "$CORPUS"
# The reference tools are for comparison only, never dependencies of the application.
command -v optipng >/dev/null && command -v zopflipng >/dev/null || apt-get install -y -qq optipng zopfli >/dev/null
WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/ours" "$WORK/optipng" "$WORK/zopfli"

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

now() { date +%s.%N; }
declare -A T=([ours]=0 [optipng]=0 [zopfli]=0)
timed() {  # timed NAME CMD... — adds the command's wall time to T[NAME]
  local name=$1; shift; local s; s=$(now); "$@" >/dev/null 2>&1 || true
  T[$name]=$(echo "${T[$name]} + $(now) - $s" | bc)
}
same() { [[ -f $2 ]] && cmp -s <(convert "$1" -depth 16 rgba:- 2>/dev/null) <(convert "$2" -depth 16 rgba:- 2>/dev/null); }

printf '| file | input | tavu-pngopt | optipng -o7 | zopflipng |\n|---|---:|---:|---:|---:|\n'
tin=0; tours=0; topt=0; tzop=0; worse=0; bad=0
for f in "$WORK"/in/*.png; do
  b=$(basename "$f")
  timed ours "$TOOL" "$f" "$WORK/ours/$b"
  timed optipng optipng -quiet -o7 -out "$WORK/optipng/$b" "$f"
  timed zopfli zopflipng -y "$f" "$WORK/zopfli/$b"
  [[ -f $WORK/optipng/$b ]] || cp "$f" "$WORK/optipng/$b"
  [[ -f $WORK/zopfli/$b ]] || cp "$f" "$WORK/zopfli/$b"
  si=$(stat -c %s "$f"); so=$(stat -c %s "$WORK/ours/$b" 2>/dev/null || echo "$si")
  sp=$(stat -c %s "$WORK/optipng/$b"); sz=$(stat -c %s "$WORK/zopfli/$b")
  mark=""
  if ! same "$f" "$WORK/ours/$b"; then mark=" (PIXELS DIFFER)"; bad=$((bad + 1)); fi
  if (( so > sp )); then mark="$mark (larger than optipng)"; worse=$((worse + 1)); fi
  printf '| %s | %d | %d%s | %d | %d |\n' "$b" "$si" "$so" "$mark" "$sp" "$sz"
  tin=$((tin + si)); tours=$((tours + so)); topt=$((topt + sp)); tzop=$((tzop + sz))
done
printf '| **total** | %d | %d | %d | %d |\n' "$tin" "$tours" "$topt" "$tzop"
printf '| **wall time (s)** | | %.1f | %.1f | %.1f |\n' "${T[ours]}" "${T[optipng]}" "${T[zopfli]}"
echo
echo "files larger than optipng's: $worse; files whose pixels differ: $bad"

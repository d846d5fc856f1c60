#!/usr/bin/env bash
# Palette PNG output against the reference quantiser, in one run: ours is the image library's PNG encoder
# with `indexed` and quality Q (tavu-optimize --format PNG --indexed --quality Q: libimagequant, then our
# lossless optimiser); the reference is `pngquant --quality 0-Q` followed by the same optimiser
# (tavu-pngopt), so the two differ only in how they quantise. Prints bytes, milliseconds and ratios per file,
# and checks that every output opens in ImageMagick with the input's size.
# Usage: bench/png_palette_bench.sh [PNG folder or corpus dir, default /tmp/corpus] [quality, default 75]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-/tmp/corpus}
quality=${2:-75}
ours=$root/build/bin/tavu-optimize
pngopt=$root/build/bin/tavu-pngopt
[[ -x $ours && -x $pngopt ]] || { echo "build the release preset first" >&2; exit 1; }
[[ -d $corpus ]] || /work/shared/corpus/make_bench_corpus.sh "$corpus"
# The reference tool is for comparison only, never a dependency of the application.
command -v pngquant >/dev/null || apt-get install -y -qq pngquant >/dev/null

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/ref"
now_ms() { date +%s%3N; }
printf '%-34s %10s %10s %8s %10s %8s %7s %7s\n' file input ours ms pngquant+opt ms B/ref t/ref
total_ours=0; total_ref=0; time_ours=0; time_ref=0
for f in "$corpus"/*.png; do
  name=$(basename "$f" .png)
  start=$(now_ms)
  "$ours" --format PNG --indexed --quality "$quality" --jobs 1 --out "$work/ours" "$f" >/dev/null
  t_ours=$(( $(now_ms) - start ))
  start=$(now_ms)
  pngquant --force --quality "0-$quality" --output "$work/ref/q.png" "$f" 2>/dev/null || cp "$f" "$work/ref/q.png"
  "$pngopt" "$work/ref/q.png" "$work/ref/$name.png" >/dev/null
  t_ref=$(( $(now_ms) - start ))
  b_ours=$(stat -c %s "$work/ours/$name.png"); b_ref=$(stat -c %s "$work/ref/$name.png")
  size_in=$(identify -format '%wx%h' "$f[0]"); size_out=$(identify -format '%wx%h' "$work/ours/$name.png[0]")
  [[ $size_in == "$size_out" ]] || echo "  $name: output is $size_out, input $size_in" >&2
  printf '%-34s %10d %10d %8d %10d %8d %7.3f %7.3f\n' "$name" "$(stat -c %s "$f")" "$b_ours" "$t_ours" "$b_ref" "$t_ref" \
    "$(echo "$b_ours / $b_ref" | bc -l)" "$(echo "$t_ours / ($t_ref + 0.001)" | bc -l)"
  total_ours=$((total_ours + b_ours)); total_ref=$((total_ref + b_ref))
  time_ours=$((time_ours + t_ours)); time_ref=$((time_ref + t_ref))
done
printf '%-34s %10s %10d %8d %10d %8d %7.3f %7.3f\n' total "" "$total_ours" "$time_ours" "$total_ref" "$time_ref" \
  "$(echo "$total_ours / $total_ref" | bc -l)" "$(echo "$time_ours / $time_ref" | bc -l)"

#!/usr/bin/env bash
# Compares our JPEG and WebP output with the reference encoders on real images, at equal settings: output
# size and wall time of one process per file (best of RUNS). Our side is `tavu-optimize` with the user's
# quality; the reference tools get that quality mapped through the same curve as the pipeline maps it.
# Columns: bytes (B), process wall time (ms), our encode step alone (enc ms, from the library's log: without
# the start of a process that loads every codec library, and without reading the input), and the ratios
# ours / reference of size, wall time and encode time.
#   JPEG: ours against mozjpeg's cjpeg (built here from the source our library is built from, same profile)
#         and libjpeg-turbo's cjpeg (Debian libjpeg-turbo-progs, its defaults: baseline, standard tables).
#   WebP: ours against cwebp (Debian webp).
#   Animated GIF -> WebP against gif2webp and GIF output against ImageMagick, when this build has a GIF codec.
# Every tool reads the same file: each image is decoded once by ImageMagick into a PPM (for JPEG, with
# transparency flattened onto white as our encoder does) and a PAM (for WebP, alpha kept). So EXIF and the
# input decoders stay out of the comparison.
# Usage: bench/web_formats_bench.sh [corpus dir, default /tmp/corpus] [build dir, default build]
# Environment: QUALITIES (user qualities, default "75"), RUNS (default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_common.sh"
comparison_setup /tmp/corpus "$@"
require_tools /usr/bin/cjpeg:libjpeg-turbo-progs cwebp:webp convert:imagemagick

# mozjpeg's cjpeg from the tarball scripts/build-mozjpeg.sh builds our library from, with the same configure
# options, so that both sides run the same code.
tarball=$root/build/deps/npm/node_modules/mozjpeg/vendor/source/mozjpeg.tar.gz
moz_tools=$build/bench-tools/mozjpeg
moz_cjpeg=$moz_tools/cjpeg
if [[ ! -x $moz_cjpeg ]]; then
  [[ -f $tarball ]] || { echo "no mozjpeg source: run scripts/build-mozjpeg.sh first" >&2; exit 1; }
  echo "building mozjpeg's cjpeg (once) into $moz_tools" >&2
  tmp=$(mktemp -d)
  log=$tmp/build.log
  if ! (tar -xzf "$tarball" -C "$tmp" && cd "$tmp/mozjpeg" && autoreconf -fi && mkdir -p "$tmp/obj" &&
        cd "$tmp/obj" && "$tmp/mozjpeg/configure" --disable-shared --enable-static --without-turbojpeg &&
        make -j4 -C simd && make -j4 cjpeg) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -rf "$tmp"
    exit 1
  fi
  mkdir -p "$moz_tools"
  cp "$tmp/obj/cjpeg" "$moz_cjpeg"
  rm -rf "$tmp"
fi
turbo_cjpeg=/usr/bin/cjpeg

# Inputs: the stills of the corpus and the first frame of the animated WebP.
inputs=()
for f in "$corpus"/*.jpg "$corpus"/*.png "$corpus"/*.webp; do [[ -f $f ]] && inputs+=("$f"); done

# (Not TIFF: cwebp reads it through libtiff's RGBA interface, which zeroes the colour of transparent pixels.)
prepare() {  # input name: writes $work/name.ppm (flattened) and $work/name-alpha.pam
  local input=$1 name=$2
  convert "${input}[0]" -auto-orient +profile '*' -colorspace sRGB -depth 8 "$work/$name-full.png"
  convert "$work/$name-full.png" -background white -alpha remove -alpha off "$work/$name.ppm"
  convert "$work/$name-full.png" "$work/$name-alpha.pam"
  rm -f "$work/$name-full.png"
}

row() { printf '%-36s %9s %8s %8s %9s %8s %6s %6s %6s %9s %8s %6s\n' "$@"; }

run_jpeg() {  # user quality
  local q=$1 mq
  mq=$(map_quality jpeg "$q")
  echo
  echo "JPEG, user quality $q (mapped $mq): ours = tavu-optimize; moz = mozjpeg cjpeg -quality $mq; turbo = libjpeg-turbo cjpeg -quality $mq"
  row file "ours B" "ours ms" "enc ms" "moz B" "moz ms" "B/moz" "t/moz" "e/moz" "turbo B" "turbo ms" "B/turbo"
  for name in "${names[@]}"; do
    local out=$work/out-$name
    mkdir -p "$out"
    local ours_ms enc_ms moz_ms turbo_ms
    read -r ours_ms enc_ms < <(time_ours --format JPEG --quality "$q" --out "$out" "$work/$name.ppm")
    moz_ms=$(best_ms "$moz_cjpeg" -quality "$mq" -outfile "$out/moz.jpg" "$work/$name.ppm")
    turbo_ms=$(best_ms "$turbo_cjpeg" -quality "$mq" -outfile "$out/turbo.jpg" "$work/$name.ppm")
    local ours_b moz_b turbo_b
    ours_b=$(size_of "$out/$name.jpg")
    moz_b=$(size_of "$out/moz.jpg")
    turbo_b=$(size_of "$out/turbo.jpg")
    row "$name" "$ours_b" "$ours_ms" "$enc_ms" "$moz_b" "$moz_ms" "$(ratio "$ours_b" "$moz_b")" \
      "$(ratio "$ours_ms" "$moz_ms")" "$(ratio "$enc_ms" "$moz_ms")" "$turbo_b" "$turbo_ms" "$(ratio "$ours_b" "$turbo_b")"
    rm -rf "$out"
  done
}

run_webp() {  # user quality
  local q=$1 mq
  mq=$(map_quality webp "$q")
  echo
  echo "WebP, user quality $q (mapped $mq): ours = tavu-optimize; ref = cwebp -q $mq"
  row file "ours B" "ours ms" "enc ms" "ref B" "ref ms" "B/ref" "t/ref" "e/ref" "" "" ""
  for name in "${names[@]}"; do
    local out=$work/out-$name
    mkdir -p "$out"
    local ours_ms enc_ms ref_ms ours_b ref_b
    read -r ours_ms enc_ms < <(time_ours --format WEBP --quality "$q" --out "$out" "$work/$name-alpha.pam")
    ref_ms=$(best_ms cwebp -quiet -q "$mq" -o "$out/ref.webp" "$work/$name-alpha.pam")
    ours_b=$(size_of "$out/$name-alpha.webp")
    ref_b=$(size_of "$out/ref.webp")
    row "$name" "$ours_b" "$ours_ms" "$enc_ms" "$ref_b" "$ref_ms" "$(ratio "$ours_b" "$ref_b")" \
      "$(ratio "$ours_ms" "$ref_ms")" "$(ratio "$enc_ms" "$ref_ms")" "" "" ""
    rm -rf "$out"
  done
}

# Ours handles GIF only once the pipeline has a GIF decoder (and, for GIF output, an encoder): probe both.
gif_works() {  # target format
  convert -size 2x2 xc:red "$work/probe.gif"
  "$ours" --format "$1" --quality 75 --jobs 1 --out "$work/probe" "$work/probe.gif" >/dev/null 2>&1
}

run_gif() {
  local q=$1 mq gif=$corpus/1_partyanimsm2.gif out=$work/out-gif ours_ms enc_ms ref_ms ours_b ref_b
  [[ -f $gif ]] || return 0
  mq=$(map_quality webp "$q")
  echo
  echo "Animated GIF, user quality $q: WebP against gif2webp -lossy -q $mq; GIF against ImageMagick"
  row file "ours B" "ours ms" "enc ms" "ref B" "ref ms" "B/ref" "t/ref" "e/ref" "" "" ""
  mkdir -p "$out"
  if gif_works WEBP; then
    read -r ours_ms enc_ms < <(time_ours --format WEBP --quality "$q" --out "$out" "$gif")
    ref_ms=$(best_ms gif2webp -quiet -lossy -q "$mq" -o "$out/ref.webp" "$gif")
    ours_b=$(size_of "$out/1_partyanimsm2.webp")
    ref_b=$(size_of "$out/ref.webp")
    row "$(basename "$gif") -> webp" "$ours_b" "$ours_ms" "$enc_ms" "$ref_b" "$ref_ms" "$(ratio "$ours_b" "$ref_b")" \
      "$(ratio "$ours_ms" "$ref_ms")" "$(ratio "$enc_ms" "$ref_ms")" "" "" ""
  else
    echo "  GIF -> WebP skipped: this build's pipeline has no GIF decoder"
  fi
  if gif_works GIF; then
    read -r ours_ms enc_ms < <(time_ours --format GIF --quality "$q" --out "$out" "$gif")
    ref_ms=$(best_ms convert "$gif" -coalesce -layers optimize "$out/ref.gif")
    ours_b=$(size_of "$out/1_partyanimsm2.gif")
    ref_b=$(size_of "$out/ref.gif")
    row "$(basename "$gif") -> gif" "$ours_b" "$ours_ms" "$enc_ms" "$ref_b" "$ref_ms" "$(ratio "$ours_b" "$ref_b")" \
      "$(ratio "$ours_ms" "$ref_ms")" "$(ratio "$enc_ms" "$ref_ms")" "" "" ""
  else
    echo "  GIF -> GIF skipped: this build's pipeline has no GIF decoder or encoder"
  fi
}

names=()
for input in "${inputs[@]}"; do
  base=$(basename "$input")
  name=${base%.*}
  prepare "$input" "$name"
  names+=("$name")
done

echo "corpus $corpus: ${#names[@]} images; best of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for q in $qualities; do
  run_jpeg "$q"
  run_webp "$q"
  run_gif "$q"
done

#!/usr/bin/env bash
# animation_memory.sh — peak resident size, memory shares and time of tavu-optimize (build/bin, or
# $TAVU_OPTIMIZE) on screen-recording-like GIFs (bench/make_screen_recording.cpp) into animated PNG and WebP:
# 16 frames of 3840 x 2160, 145 of 1280 x 720 and 582 of 640 x 360 into PNG one job at a time, the first two
# again with every frame changing whole, four of the 720p ones into PNG with --jobs 8, and 60 and 120 frames
# of 1920 x 1080 into WebP, also with a grainy video playing in a quarter of the screen. Each run is capped at
# CAP_GIB (default 12) of address space.
# Prints per case: peak MiB, the largest share a job logged, the decoded frames the memory rule counts apart
# (every frame, RGBA, for PNG output; none for WebP, which takes the frames one at a time), their sum (the
# plan) times the jobs, the peak as a part of that plan, seconds, and the output bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${TAVU_OPTIMIZE:-$PWD/build/bin/tavu-optimize}
maker=$PWD/build/bin/make-screen-recording
[[ -x $tool && -x $maker ]] || { echo "build tavu-optimize and make-screen-recording first" >&2; exit 1; }
work=${WORK:-$(mktemp -d)}
[[ -n ${WORK:-} ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

make_gif() {  # width height frames [scene_frames [video]]
  local file="$work/$1x$2-$3${4:+-$4}${5:+-$5}.gif"
  [[ -f $file ]] || "$maker" "$1" "$2" "$3" "$file" ${4:+"$4"} ${5:+"$5"}
  echo "$file"
}

run() {  # name format jobs frames_counted_apart_bytes_per_job files...
  local name=$1 format=$2 jobs=$3 apart=$4
  shift 4
  rm -rf "$work/out" && mkdir -p "$work/out"
  TAVU_LOG=debug /usr/bin/time -f '%M %e' -o "$work/time" prlimit --as=$((${CAP_GIB:-12} * 1024 * 1024 * 1024)) \
    "$tool" --format "$format" --jobs "$jobs" --out "$work/out" "$@" >"$work/stdout" 2>"$work/log" || true
  local kib seconds
  read -r kib seconds < <(tail -n 1 "$work/time")
  local share
  share=$(grep -o 'memory share of .*: [0-9.]* MiB' "$work/log" | awk '{print $(NF-1)}' | sort -g | tail -n 1)
  local count=$#
  local output
  output=$(awk -F'\t' '{ if ($2 ~ /^error/) print $2; else s += $3 } END { if (s) print s }' "$work/stdout")
  awk -v name="$name" -v kib="$kib" -v share="${share:-0}" -v apart="$apart" -v count="$count" -v seconds="$seconds" \
      -v output="$output" 'BEGIN {
    peak = kib / 1024; frames = apart / 1048576; plan = (share + frames) * count
    printf "%-22s peak %7.0f MiB  share %7.1f MiB  frames %6.0f MiB  plan %7.0f MiB  peak/plan %5.2f  %7.1f s  %s\n",
           name, peak, share, frames, plan, peak / plan, seconds, output }'
}

k4=$(make_gif 3840 2160 16)
p720=$(make_gif 1280 720 145)
p360=$(make_gif 640 360 582)
k4_whole=$(make_gif 3840 2160 16 1)
p720_whole=$(make_gif 1280 720 145 1)
w60=$(make_gif 1920 1080 60)
w120=$(make_gif 1920 1080 120)
v60=$(make_gif 1920 1080 60 24 1)
v120=$(make_gif 1920 1080 120 24 1)
mkdir -p "$work/four"
for i in 1 2 3 4; do ln -f "$p720" "$work/four/$i.gif"; done

run "PNG 16 x 2160p" PNG 1 $((16 * 3840 * 2160 * 4)) "$k4"
run "PNG 145 x 720p" PNG 1 $((145 * 1280 * 720 * 4)) "$p720"
run "PNG 582 x 360p" PNG 1 $((582 * 640 * 360 * 4)) "$p360"
run "PNG 16 x 2160p whole" PNG 1 $((16 * 3840 * 2160 * 4)) "$k4_whole"
run "PNG 145 x 720p whole" PNG 1 $((145 * 1280 * 720 * 4)) "$p720_whole"
run "PNG 4 x 145 x 720p" PNG 8 $((145 * 1280 * 720 * 4)) "$work"/four/*.gif
run "WebP 60 x 1080p" WEBP 1 0 "$w60"
run "WebP 120 x 1080p" WEBP 1 0 "$w120"
run "WebP 60 x 1080p video" WEBP 1 0 "$v60"
run "WebP 120 x 1080p video" WEBP 1 0 "$v120"

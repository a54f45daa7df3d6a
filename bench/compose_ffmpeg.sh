#!/usr/bin/env bash
# The compose benchmark's frame made by FFmpeg's filter graph, for comparison with
# bench_compose: a 0.5 blend of two inputs, keyed (colorkey, which works on BGRA like
# the compositor), over black, and five boxes each cropped and scaled down from an
# input, with a border. Same input frames, made by bench_compose.
# Usage: bench/compose_ffmpeg.sh [width height]   (FRAMES, BUILD_DIR may be set)
set -euo pipefail
build=${BUILD_DIR:-build}
W=${1:-1920}
H=${2:-1080}
frames=${FRAMES:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
KALMO_DUMP_COMPOSE_INPUTS="$dir" "$build/bench/bench_compose"

pw=$((W / 5))
ph=$((H / 5))
args=()
for i in 0 1 2 3 4 5 6; do
  args+=(-f rawvideo -pix_fmt bgra -s "${W}x${H}" -framerate 25 -i "$dir/in${i}_${W}x${H}.bgra")
done
graph="[0]loop=-1:1:0[a];[1]loop=-1:1:0[b];"
graph+="[a][b]blend=all_mode=normal:all_opacity=0.5,colorkey=0x00FF00:0.28:0.12[k];"
graph+="color=c=black:s=${W}x${H}:r=25,format=bgra[bg];[bg][k]overlay=format=auto[o1];"
last=o1
for i in 2 3 4 5 6; do
  x=$(( W * (5 + 19 * (i - 2)) / 100 ))
  y=$(( H * 5 / 100 ))
  graph+="[$i]loop=-1:1:0,crop=iw*0.9:ih*0.9:iw*0.05:0,"
  graph+="scale=${pw}:${ph}:force_original_aspect_ratio=increase:flags=bilinear,crop=${pw}:${ph},"
  graph+="drawbox=x=1:y=1:w=$((pw - 2)):h=$((ph - 2)):color=white@0.7:t=2[p$i];"
  graph+="[$last][p$i]overlay=x=${x}:y=${y}:format=auto[o$i];"
  last=o$i
done
graph="${graph%;}"
graph="${graph%\[o6\]}"

run() {
  local label=$1
  shift
  local out
  out=$(ffmpeg -hide_banner -nostdin -benchmark "${args[@]}" "$@" -filter_complex "$graph" \
        -frames:v "$frames" -f null - 2>&1 | grep -o 'rtime=[0-9.]*' | tail -1 | cut -d= -f2)
  awk -v n="$frames" -v t="$out" -v l="$label" -v w="$W" -v h="$H" \
      'BEGIN { printf "ffmpeg %s %dx%d: %.1f frames/s (%d frames in %.2f s)\n", l, w, h, n / t, n, t }'
}
run "one thread" -filter_threads 1 -filter_complex_threads 1
run "all threads"

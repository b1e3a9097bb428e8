#!/usr/bin/env bash
# A batch of 13 real GIFs (horses, nburling and rnaples-offsets four times
# each, and a crawling test pattern of 449 frames) to MP4 or WebM: seconds,
# bytes and mean PSNR against the GIF (fidelity.py) of reelmill-convert with
# each setting given, against ffmpeg's defaults run as two processes at once.
#   bench/convert/bench_video_batch.sh [BUILD_DIR] [KIND] [SETTING ...]
#   e.g. bench_video_batch.sh build mp4 "" "--preset medium" "--preset fast --jobs 2"
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
kind=${2:-mp4}
shift 2 || true
settings=("$@")
[[ ${#settings[@]} -gt 0 ]] || settings=("")
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
gifs=${REAL_GIFS:-/tmp/realgifs}
[[ -f $gifs/.complete ]] || "$root/bench/convert/fetch_real_gifs.sh" "$gifs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/batch"
for name in gifuct-horses gifwrap-nburling-public gifwrap-rnaples-offsets-public; do
  for i in 1 2 3 4; do cp "$gifs/$name.gif" "$work/batch/$name-$i.gif"; done
done
ffmpeg -v error -f lavfi -i testsrc2=size=320x200:rate=25 -frames:v 449 "$work/batch/crawl.gif"

now() { date +%s.%N; }
peer() { # kind input output: ffmpeg's own defaults
  case $1 in
    mp4) ffmpeg -v error -y -i "$2" -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -pix_fmt yuv420p "$3" ;;
    webm) ffmpeg -v error -y -i "$2" -pix_fmt yuv420p "$3" ;;
  esac
}
export -f peer
# Bytes and mean PSNR of the outputs in a folder, one per GIF of the batch.
score() {
  local bytes=0 psnr=0 n=0 gif video
  for gif in "$work"/batch/*.gif; do
    video=$1/$(basename "$gif" .gif).$kind
    bytes=$((bytes + $(stat -c %s "$video")))
    psnr=$(awk -v s="$psnr" -v p="$(/usr/bin/python3 "$root/bench/convert/fidelity.py" "$video" "$gif")" \
      'BEGIN { print s + p }')
    n=$((n + 1))
  done
  awk -v b="$bytes" -v p="$psnr" -v n="$n" 'BEGIN { printf "%10d %8.2f", b, p / n }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %8s %10s %8s %8s\n' run seconds bytes "PSNR dB" "speed x"
rm -rf "$work/out" && mkdir "$work/out"
t0=$(now)
printf '%s\n' "$work"/batch/*.gif |
  xargs -P 2 -I{} bash -c 'peer "$0" "$1" "$2/$(basename "$1" .gif).$0"' "$kind" {} "$work/out"
theirs=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
printf '%-36s %8.2f %s %8.2f\n' "ffmpeg defaults, 2 processes" "$theirs" "$(score "$work/out")" 1
for setting in "${settings[@]}"; do
  rm -rf "$work/out" && mkdir "$work/out"
  t0=$(now)
  # shellcheck disable=SC2086  # a setting is several options
  "$convert" --quiet --to "$kind" $setting -o "$work/out" "$work"/batch/*.gif
  ours=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  printf '%-36s %8.2f %s %8.2f\n' "reelmill ${setting:-default}" "$ours" "$(score "$work/out")" \
    "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print a / b }')"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

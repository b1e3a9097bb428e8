#!/usr/bin/env bash
# What one process costs, for scripts that run one per file (find -exec,
# xargs -n1, a pod per slice): reelmill-convert --version, a tiny GIF to AVI,
# PNG, WebP (against gif2webp's) and AVIF, and the shared libraries each run loads;
# then a 449-frame GIF to AVI with the window's timing against ffmpeg.
# Means of many runs under perf stat when it is there (the harness costs
# nothing), else medians of a shell loop (which adds its own fork and exec),
# in milliseconds of wall time; the ratio to gif2webp's is the goal's.
#   bench/convert/bench_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-40}
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'GIF89a\1\0\1\0\200\0\0\0\0\0\377\377\377!\371\4\0\12\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;' >"$work/tiny.gif"

median_ms() { # command... -> wall milliseconds over $runs runs
  if command -v perf >/dev/null && perf stat -r 1 true >/dev/null 2>&1; then
    perf stat -r "$runs" -- "$@" 2>&1 >/dev/null | awk '/seconds time elapsed/ { printf "%.2f", $1 * 1000 }'
    return
  fi
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'
}
libraries() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init' || true; }

printf '%-44s %10s %10s\n' "run" "ms" "libraries"
row() { local label=$1; shift; printf '%-44s %10s %10s\n' "$label" "$(median_ms "$@")" "$(libraries "$@")"; }
row "reelmill-convert --version" "$convert" --version
row "reelmill-convert tiny.gif to avi" "$convert" --quiet --to avi -o "$work/out" "$work/tiny.gif"
row "reelmill-convert tiny.gif to png" "$convert" --quiet --to png -o "$work/out" "$work/tiny.gif"
row "reelmill-convert tiny.gif to webp" "$convert" --quiet --to webp -o "$work/out" "$work/tiny.gif"
# The encoders module with libavif and its AV1 codecs, loaded for this one.
row "reelmill-convert tiny.gif to avif" "$convert" --quiet --to avif -o "$work/out" "$work/tiny.gif"
if command -v gif2webp >/dev/null; then
  row "gif2webp tiny.gif" gif2webp -quiet "$work/tiny.gif" -o "$work/tiny.webp"
  ours=$(median_ms "$convert" --quiet --to avi -o "$work/out" "$work/tiny.gif")
  theirs=$(median_ms gif2webp -quiet "$work/tiny.gif" -o "$work/tiny.webp")
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-44s %10.2fx (goal: 1.2x or less)\n", "tiny.gif to avi against gif2webp", a / b }'
fi

if command -v ffmpeg >/dev/null; then
  # 449 frames of 320 x 200, a crawling test pattern.
  ffmpeg -v error -f lavfi -i testsrc2=size=320x200:rate=25 -frames:v 449 "$work/crawl.gif"
  runs=$((runs / 4 > 5 ? runs / 4 : 5))
  ours=$(median_ms "$convert" --quiet --to avi --timing window -o "$work/out" "$work/crawl.gif")
  theirs=$(median_ms ffmpeg -v error -y -i "$work/crawl.gif" -c:v mjpeg -q:v 2 "$work/ffmpeg.avi")
  printf '%-44s %10s\n' "449-frame GIF to avi, window timing" "$ours"
  printf '%-44s %10s\n' "the same with ffmpeg -c:v mjpeg" "$theirs"
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-44s %10.2fx\n", "reelmill-convert faster by", b / a }'
fi

#!/usr/bin/env bash
# The per-file cost: 2000 copies of a tiny four-frame GIF (80 x 112) through
# one run for each kind, files a second (best of three runs) and the system
# calls a file takes (strace -c, when installed). Batches of stickers, emoji
# and spinners are a main use of reelmill-convert: AVI and SWF, which keep
# frames in a work folder, should go at least 1.4 times as fast as WebP.
#   bench/convert/bench_small_files.sh [BUILD_DIR] [KIND...]   (default: avi swf png webp mp4)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(avi swf png webp mp4)
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the GIF" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gifs"
ffmpeg -v error -f lavfi -i "testsrc2=size=80x112:rate=10" -frames:v 4 "$work/tiny.gif"
for n in $(seq 0 1999); do cp "$work/tiny.gif" "$work/gifs/g$n.gif"; done

printf '%-6s %10s %10s %14s\n' kind seconds "files/s" "calls a file"
declare -A rate
for kind in "${kinds[@]}"; do
  best=
  for run in 1 2 3; do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$convert" --quiet --to "$kind" -o "$work/out" "$work/gifs"
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    if [[ -z $best ]] || (($(echo "$seconds < $best" | bc))); then best=$seconds; fi
  done
  calls=-
  if command -v strace >/dev/null; then
    rm -rf "$work/out"
    strace -f -c -o "$work/strace" "$convert" --quiet --jobs 1 --to "$kind" -o "$work/out" "$work/gifs" || true
    calls=$(awk '/total/ { printf "%.0f", $4 / 2000 }' "$work/strace")
  fi
  rate[$kind]=$(echo "2000 / $best" | bc)
  printf '%-6s %10.2f %10s %14s\n' "$kind" "$best" "${rate[$kind]}" "$calls"
done
if [[ -n ${rate[avi]:-} && -n ${rate[webp]:-} ]]; then
  echo "AVI against WebP: $(echo "scale=2; ${rate[avi]} / ${rate[webp]}" | bc)x (goal: 1.4x or more)"
fi

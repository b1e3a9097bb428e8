#!/usr/bin/env bash
# Does a light denoise before the video encoders make them smaller at the
# same closeness to the GIF? ffmpeg's own hqdn3d in front of libx264,
# libvpx-vp9 and libsvtav1 at our settings, on the real GIFs, each at a few
# crf values with and without it: total bytes and mean PSNR (fidelity.py).
# Compare the rows at equal PSNR. Measured on seven real GIFs, hqdn3d=1.5:1.5:3:3
# saves 1 to 3 % of the bytes at each crf but costs 0.05 to 0.1 dB; at equal
# PSNR (between the two crf rows) it is 4.5 % larger with H.264, 0.6 % with
# VP9 and 1 to 2.5 % with AV1: no gain, so the encoders take the GIF as it is.
#   bench/convert/denoise_study.sh [DENOISE]     DENOISE: hqdn3d options (default 1.5:1.5:3:3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
denoise=${1:-1.5:1.5:3:3}
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
gifs=${REAL_GIFS:-/tmp/realgifs}
[[ -f $gifs/.complete ]] || "$root/bench/convert/fetch_real_gifs.sh" "$gifs" >/dev/null
names=(gifuct-horses gifuct-jblack gifuct-dog gifwrap-nburling-public gifwrap-rnaples-offsets-public
  gifjs-anim-ref gifjs-logo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

encode() { # codec crf filter input output
  local vf="pad=ceil(iw/2)*2:ceil(ih/2)*2${3:+,$3},format=yuv420p"
  case $1 in
    h264) ffmpeg -v error -y -i "$4" -vf "$vf" -c:v libx264 -preset veryfast -crf "$2" \
      -x264-params psy-rd=0.3,0:deblock=1,1 "$5.mp4" ;;
    vp9) ffmpeg -v error -y -i "$4" -vf "$vf" -c:v libvpx-vp9 -crf "$2" -b:v 0 -deadline good -cpu-used 1 \
      -row-mt 1 "$5.webm" ;;
    av1) SVT_LOG=0 ffmpeg -v error -y -i "$4" -vf "$vf" -c:v libsvtav1 -preset 10 -crf "$2" "$5.mp4" ;;
  esac
}

printf '%-6s %-10s %4s %10s %8s\n' codec filter crf bytes "PSNR dB"
for run in "h264 23" "h264 21" "vp9 32" "vp9 29" "av1 26" "av1 23"; do
  read -r codec crf <<<"$run"
  for filter in "" "hqdn3d=$denoise"; do
    bytes=0 psnr=0
    for name in "${names[@]}"; do
      rm -f "$work"/out.*
      encode "$codec" "$crf" "$filter" "$gifs/$name.gif" "$work/out"
      video=$(ls "$work"/out.*)
      bytes=$((bytes + $(stat -c %s "$video")))
      psnr=$(awk -v s="$psnr" -v p="$(/usr/bin/python3 "$root/bench/convert/fidelity.py" "$video" "$gifs/$name.gif")" \
        'BEGIN { print s + p }')
    done
    awk -v c="$codec" -v f="${filter:-none}" -v q="$crf" -v b="$bytes" -v p="$psnr" -v n="${#names[@]}" \
      'BEGIN { printf "%-6s %-10s %4s %10d %8.2f\n", c, substr(f, 1, 10), q, b, p / n }'
  done
done

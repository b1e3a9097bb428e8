#!/usr/bin/env bash
# Size, fidelity and time of reelmill-convert's animated AVIF at its
# defaults against ffmpeg's own AVIF muxer (`-f avif`) with the same AV1
# encoder at the same settings (libaom, crf 30, cpu-used 6, 4:2:0), as a
# Markdown table. Fidelity is the PSNR (RGB, dB) of what the AVIF shows
# against what the GIF shows over white, every 20 ms of its play
# (fidelity.py, which needs python3-numpy); seconds are wall time, one
# file at a time.
#   bench/convert/compare_avif.sh [BUILD_DIR] GIF...
# Without GIFs it takes the real GIFs fetch_real_gifs.sh fetches.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed for the comparison" >&2; exit 1; }
[[ $(ffmpeg -hide_banner -muxers 2>/dev/null) == *" avif "* ]] || { echo "this ffmpeg cannot write AVIF" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gifs=("$@")
if [[ ${#gifs[@]} -eq 0 ]]; then
  folder=$("$root/bench/convert/fetch_real_gifs.sh" "$work/gifs")
  gifs=("$folder"/*.gif)
fi

fidelity() { /usr/bin/python3 "$root/bench/convert/fidelity.py" "$1" "$2" 2>/dev/null || echo "-"; }
kib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1024 }'; }
seconds() { # command... -> wall seconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed"; return; }
  t1=$(date +%s%N)
  awk -v n=$((t1 - t0)) 'BEGIN { printf "%.2f", n / 1e9 }'
}

printf '| GIF | size | frames | GIF KiB | AVIF KiB ours / ffmpeg | PSNR ours / ffmpeg | seconds ours / ffmpeg |\n'
printf '|---|---|---|---|---|---|---|\n'
total_ours=0 total_theirs=0
for gif in "${gifs[@]}"; do
  read -r width height < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$gif" | tr x ' ')
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$gif")
  name=$(basename "$gif" .gif)
  rm -f "$work/ours.avif" "$work/theirs.avif"
  ours=$(seconds "$convert" --quiet --to avif -o "$work/ours.avif" "$gif")
  # ffmpeg cuts an odd side down to an even one in 4:2:0, losing the last
  # column or row: those GIFs are padded there, compared on the GIF's area.
  pad=()
  if (((width | height) & 1)); then pad=(-vf "pad=ceil(iw/2)*2:ceil(ih/2)*2"); fi
  theirs=$(seconds ffmpeg -v error -y -i "$gif" "${pad[@]}" -c:v libaom-av1 -crf 30 -b:v 0 -cpu-used 6 \
    -pix_fmt yuv420p -f avif "$work/theirs.avif")
  row="| $name | ${width}x$height | $frames | $(kib "$gif")"
  if [[ -f $work/ours.avif && -f $work/theirs.avif ]]; then
    row+=" | $(kib "$work/ours.avif") / $(kib "$work/theirs.avif")"
    row+=" | $(fidelity "$work/ours.avif" "$gif") / $(fidelity "$work/theirs.avif" "$gif")"
  else
    row+=" | $([[ -f $work/ours.avif ]] && kib "$work/ours.avif" || echo failed) / $([[ -f $work/theirs.avif ]] && kib "$work/theirs.avif" || echo failed) | - / -"
  fi
  echo "$row | $ours / $theirs |"
done

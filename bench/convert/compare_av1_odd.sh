#!/usr/bin/env bash
# AV1 (--to mp4 --codec av1) on odd sides against the even neighbour: each
# real GIF cropped to odd sides and to one pixel less each way, both
# converted at the default (and the odd one with each set of options given), with bytes,
# PSNR against its own GIF (RGB, every frame) and seconds. Odd sides go to
# libaom, even ones to SVT-AV1: the odd row should be within 1.15x the
# bytes and 1.5x the time of the even one, and no further from its GIF.
#   bench/convert/compare_av1_odd.sh [BUILD_DIR] [GIF_FOLDER] ["OPTIONS"...]
# as in compare_av1_odd.sh build /tmp/realgifs "--crf 30" "--crf 30 --preset veryfast"
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
gifs=${2:-/tmp/realgifs}
shift $(($# > 2 ? 2 : $#))
settings=("$@")
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
[[ -d $gifs ]] || { echo "no $gifs: bench/convert/fetch_real_gifs.sh fetches the GIFs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

psnr() { # video gif -> average PSNR over the frames, RGB
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    grep -o 'average:[0-9.inf]*' | cut -d: -f2
}
seconds() { # command... -> wall seconds, best of three
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    local s=$(((t1 - t0) / 1000000))
    [[ -z $best || $s -lt $best ]] && best=$s
  done
  awk -v ms="$best" 'BEGIN { printf "%.2f", ms / 1000 }'
}
row() { # label gif [options...]
  local label=$1 gif=$2
  shift 2
  local out=$work/out.mp4
  local s
  s=$(seconds "$convert" --quiet -y --to mp4 --codec av1 "$@" -o "$out" "$gif")
  printf '%-44s %9s %7s %6s\n' "$label" "$(stat -c %s "$out")" "$(psnr "$out" "$gif")" "$s"
}

printf '%-44s %9s %7s %6s\n' "GIF, sides" bytes "PSNR" seconds
for gif in "$gifs"/*.gif; do
  read -r w h frames < <(ffprobe -v error -show_entries stream=width,height,nb_frames -of csv=p=0 "$gif" | tr ',' ' ')
  [[ ${frames:-1} -ge 2 && $w -ge 66 && $h -ge 66 ]] || continue
  ow=$((w % 2 ? w : w - 1)) oh=$((h % 2 ? h : h - 1))
  name=$(basename "$gif" .gif)
  # Lossless re-codings of the same pixels, cut to the sizes compared.
  "$convert" --quiet -y --to animated-gif --crop "${ow}x${oh}+0+0" -o "$work/odd.gif" "$gif"
  "$convert" --quiet -y --to animated-gif --crop "$((ow - 1))x$((oh - 1))+0+0" -o "$work/even.gif" "$gif"
  row "$name ${ow}x${oh}" "$work/odd.gif"
  for options in "${settings[@]}"; do
    # shellcheck disable=SC2086 # each set is split into its options
    row "  $options" "$work/odd.gif" $options
  done
  row "$name $((ow - 1))x$((oh - 1))" "$work/even.gif"
done

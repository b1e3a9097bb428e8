#!/usr/bin/env bash
# Size, speed and closeness to the GIF (fidelity.py's PSNR) of reelmill-convert's
# video settings on the real GIFs: each setting is one line of extra options,
# run over every GIF one file at a time; the table gives the total bytes, the
# seconds and the mean PSNR, and each setting's bytes against the first's.
#   bench/convert/compare_codecs.sh [BUILD_DIR] [SETTING ...]
#   e.g. compare_codecs.sh build "--to mp4" "--to mp4 --codec av1" "--to mp4 --codec av1 --crf 32"
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
settings=("$@")
[[ ${#settings[@]} -gt 0 ]] || settings=("--to mp4" "--to mp4 --codec av1" "--to webm" "--to webm --codec av1")

gifs=${REAL_GIFS:-/tmp/realgifs}
[[ -f $gifs/.complete ]] || "$root/bench/convert/fetch_real_gifs.sh" "$gifs" >/dev/null
# The animations and photographs among them; the tiny fixtures say nothing of size.
names=(gifuct-horses gifuct-jblack gifuct-dog gifwrap-nburling-public gifwrap-rnaples-offsets-public
  gifjs-anim-ref gifjs-logo gifjs-loading)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

printf '%-44s %10s %8s %8s %8s\n' setting bytes seconds "PSNR dB" "vs first"
first=
for setting in "${settings[@]}"; do
  bytes=0 seconds=0 psnr=0
  for name in "${names[@]}"; do
    rm -rf "$work/out"
    t0=$(now)
    # shellcheck disable=SC2086  # a setting is several options
    "$convert" --quiet $setting -o "$work/out" "$gifs/$name.gif"
    seconds=$(awk -v a="$t0" -v b="$(now)" -v s="$seconds" 'BEGIN { print s + b - a }')
    video=$(ls "$work"/out/*)
    bytes=$((bytes + $(stat -c %s "$video")))
    psnr=$(awk -v s="$psnr" -v p="$(/usr/bin/python3 "$root/bench/convert/fidelity.py" "$video" "$gifs/$name.gif")" \
      'BEGIN { print s + p }')
  done
  first=${first:-$bytes}
  awk -v s="$setting" -v b="$bytes" -v t="$seconds" -v p="$psnr" -v n="${#names[@]}" -v f="$first" \
    'BEGIN { printf "%-44s %10d %8.2f %8.2f %8.3f\n", s, b, t, p / n, b / f }'
done

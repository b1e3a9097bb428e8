#!/usr/bin/env bash
# reelmill-convert --to animated-gif against gifsicle on real GIFs (those
# fetch_real_gifs.sh fetches, or the GIFs of a folder given): the bytes of
# the GIF, of gifsicle -O3 and of ours, lossless, with ImageMagick's word on
# whether ours shows the GIF's frames exactly (its coalesced frames, alpha
# mask and opaque colours, and the delays); CPU seconds of each. Then
# Chromium's word, where it is installed: its own decoder reads each of ours
# as the GIF (frames, durations, repetitions, pixels). Then lossy: gifsicle
# -O3 --lossy=80 --colors 128 against --quality 60, and half the size
# (gifsicle --resize) against --size.
#   bench/convert/bench_animated_gif.sh [BUILD_DIR] [GIF_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
for tool in gifsicle python3 /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool is needed (apt-get install gifsicle python3 time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gifs=${2:-}
if [[ -z $gifs ]]; then
  gifs=${REELMILL_REAL_GIFS:-$HOME/.cache/reelmill/real-gifs}
  "$root/bench/convert/fetch_real_gifs.sh" "$gifs" >/dev/null
fi

# exact IN OUT: "yes" when ImageMagick shows the same frames and delays, "-" without it.
exact() {
  command -v convert >/dev/null || { echo -; return; }
  python3 - "$1" "$2" <<'EOF'
import subprocess, sys
def shown(path):
    size = subprocess.run(['identify', '-format', '%W %H\n', path], capture_output=True, text=True).stdout.split()
    raw = subprocess.run(['convert', path, '-coalesce', '-depth', '8', 'rgba:-'], capture_output=True).stdout
    delays = subprocess.run(['identify', '-format', '%T ', path], capture_output=True, text=True).stdout.split()
    # Transparent pixels are alike whatever colour they keep.
    pixels = bytearray(raw)
    for i in range(0, len(pixels), 4):
        if pixels[i + 3] < 128:
            pixels[i:i + 4] = b'\0\0\0\0'
    return size[:2], bytes(pixels), delays
print('yes' if shown(sys.argv[1]) == shown(sys.argv[2]) else 'NO')
EOF
}

cpu() { # output-file command... -> user+system seconds
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

printf '%-38s %10s %12s %10s %7s %6s %9s %9s\n' GIF bytes "gifsicle -O3" ours "ours %" exact "gifsicle s" "ours s"
smaller=0 animated=0
for gif in "$gifs"/*.gif; do
  name=$(basename "$gif")
  rm -rf "$work/out"
  theirs_s=$(cpu gifsicle -O3 "$gif" -o "$work/gifsicle.gif")
  ours_s=$(cpu "$convert" --quiet --to animated-gif -o "$work/out/" "$gif")
  in=$(stat -c %s "$gif") theirs=$(stat -c %s "$work/gifsicle.gif") ours=$(stat -c %s "$work/out/$name")
  frames=$(gifsicle --info "$gif" 2>/dev/null | sed -nE '1s/.* ([0-9]+) images?$/\1/p')
  if [[ ${frames:-1} -gt 1 ]]; then
    animated=$((animated + 1))
    [[ $ours -lt $theirs ]] && smaller=$((smaller + 1))
  fi
  printf '%-38s %10d %12d %10d %7.1f %6s %9s %9s\n' "$name" "$in" "$theirs" "$ours" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print 100 * a / b }')" "$(exact "$gif" "$work/out/$name")" \
    "$theirs_s" "$ours_s"
done
echo "smaller than gifsicle -O3 on $smaller of $animated animated GIFs"

if command -v chromium >/dev/null; then
  echo
  echo "Chromium reads ours as it reads the GIF:"
  mkdir -p "$work/all"
  pairs=()
  for gif in "$gifs"/*.gif; do
    "$convert" --quiet --to animated-gif -o "$work/all/" "$gif"
    pairs+=("$gif" "$work/all/$(basename "$gif")")
  done
  python3 "$root/bench/convert/chromium_frames.py" "${pairs[@]}" | sed "s|$work/all/||" || true
fi

echo
printf '%-38s %12s %10s %12s %10s\n' GIF "gifsicle lossy" "--quality 60" "gifsicle 1/2" "--size 1/2"
for gif in "$gifs"/*.gif; do
  name=$(basename "$gif")
  read -r w h < <(identify -format '%W %H\n' "$gif" 2>/dev/null | head -1) || continue
  [[ $w -ge 64 ]] || continue
  half="$((w / 2))x$((h / 2))"
  gifsicle -O3 --lossy=80 --colors 128 "$gif" -o "$work/lossy.gif" 2>/dev/null
  gifsicle -O3 --resize "$half" "$gif" -o "$work/half.gif" 2>/dev/null
  rm -rf "$work/q" "$work/s"
  "$convert" --quiet --to animated-gif --quality 60 -o "$work/q/" "$gif"
  "$convert" --quiet --to animated-gif --size "$half" -o "$work/s/" "$gif"
  printf '%-38s %12d %10d %12d %10d\n' "$name" "$(stat -c %s "$work/lossy.gif")" "$(stat -c %s "$work/q/$name")" \
    "$(stat -c %s "$work/half.gif")" "$(stat -c %s "$work/s/$name")"
done

#!/usr/bin/env bash
# GIFs made from clips: reelmill-convert --to animated-gif against ffmpeg's
# two-pass palettegen/paletteuse GIF of the same clip (at the rate and width
# ours takes for a clip by default), as a Markdown table of
# bytes, time and PSNR (RGB, dB, by ffmpeg's psnr filter, every frame of the
# clip against what each GIF shows at its time).
#   bench/convert/compare_video_gifs.sh [BUILD_DIR] [CLIP...]
# Without clips it makes a few of the kinds people turn into GIFs: a camera
# clip (noise over motion), a screen recording (flat areas, text), a cartoon
# (flat colours) and real GIFs turned into H.264, as phones re-share them.
# REELMILL_GIF_OPTIONS adds options to ours (say --quality 90).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed for the comparison" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clips=("$@")
if [[ ${#clips[@]} -eq 0 ]]; then
  ff() { ffmpeg -v error -y "$@"; }
  ff -f lavfi -i "testsrc2=size=480x270:rate=30:duration=4" -vf "noise=alls=12:allf=t" \
    -c:v libx264 -pix_fmt yuv420p "$work/camera.mp4"
  ff -f lavfi -i "life=size=320x240:rate=15:mold=10:ratio=0.2:death_color=#202030:life_color=#e0c060" -t 5 \
    -c:v libvpx-vp9 -pix_fmt yuv420p "$work/screen.webm"
  ff -f lavfi -i "mandelbrot=size=400x300:rate=20" -t 4 -c:v libx264 -pix_fmt yuv420p "$work/zoom.mp4"
  for gif in /tmp/realgifs/gifuct-horses.gif /tmp/realgifs/gifuct-dog.gif; do
    [[ -f $gif ]] || continue
    ff -i "$gif" -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -c:v libx264 -pix_fmt yuv420p "$work/$(basename "$gif" .gif).mp4"
  done
  clips=("$work"/*.mp4 "$work"/*.webm)
fi

psnr() {  # GIF CLIP: the mean PSNR over the play, every 10 ms, the clip against what the GIF shows then
  # (a GIF counts hundredths: both are sampled at the nearest hundredth)
  ffmpeg -v info -i "$2" -i "$1" -lavfi \
    "[1:v][0:v]scale2ref=flags=bicubic[g][c];[c]fps=100:round=near,format=rgb24[c2];[g]fps=100:round=near,format=rgb24[g2];[c2][g2]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
seconds() { local start=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $start" | bc; }

echo "| clip | ours bytes | ffmpeg bytes | ours / ffmpeg | ours PSNR | ffmpeg PSNR | ours s | ffmpeg s |"
echo "|---|---|---|---|---|---|---|---|"
for clip in "${clips[@]}"; do
  name=$(basename "$clip")
  ours_s=$(seconds "$convert" -q -y --to animated-gif ${REELMILL_GIF_OPTIONS:-} -o "$work/ours.gif" "$clip")
  # ffmpeg gets the rate and width ours takes for a clip: at most 30 fps and 640 wide.
  read -r width rate < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,avg_frame_rate -of csv=p=0 "$clip" | tr ',' ' ')
  filters=""
  (( $(echo "$rate > 30.5" | bc -l) )) && filters+="fps=30,"
  (( width > 640 )) && filters+="scale=640:-1:flags=bicubic,"
  ff_s=$(seconds ffmpeg -v error -y -i "$clip" -vf "${filters}split[a][b];[a]palettegen[p];[b][p]paletteuse" "$work/ff.gif")
  ours=$(stat -c %s "$work/ours.gif")
  theirs=$(stat -c %s "$work/ff.gif")
  printf '| %s | %d | %d | %.2f | %s | %s | %.2f | %.2f |\n' "$name" "$ours" "$theirs" \
    "$(echo "$ours / $theirs" | bc -l)" "$(psnr "$work/ours.gif" "$clip")" "$(psnr "$work/ff.gif" "$clip")" "$ours_s" "$ff_s"
done

#!/usr/bin/env bash
# Lossy animated GIFs against gifsicle's at equal closeness: each real GIF
# through gifsicle -O3 --lossy=L and through --to animated-gif --quality Q,
# bytes and PSNR against the GIF (RGB, every frame, by ffmpeg); then our
# bytes at each of gifsicle's PSNRs, read off our curve (log bytes linear
# in PSNR between the two qualities around it), as a share of gifsicle's.
#   bench/convert/compare_lossy_gif.sh [BUILD_DIR] [GIF...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift $(($# > 0 ? 1 : 0))
convert=$build/tools/reelmill-convert
[[ -x $convert ]] || { echo "build reelmill-convert first" >&2; exit 1; }
for tool in gifsicle ffmpeg python3; do
  command -v $tool >/dev/null || { echo "$tool is needed (apt-get install gifsicle ffmpeg python3)" >&2; exit 1; }
done
gifs=("$@")
if [[ ${#gifs[@]} -eq 0 ]]; then
  folder=${REELMILL_REAL_GIFS:-$HOME/.cache/reelmill/real-gifs}
  "$root/bench/convert/fetch_real_gifs.sh" "$folder" >/dev/null
  gifs=("$folder"/gifjs-anim-ref.gif "$folder"/gifjs-logo.gif "$folder"/gifuct-horses.gif "$folder"/gifuct-jblack.gif
    "$folder"/gifwrap-nburling-public.gif "$folder"/gifwrap-rnaples-offsets-public.gif)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$convert" "$work" "${gifs[@]}" <<'EOF'
import math, os, re, subprocess, sys
convert, work, gifs = sys.argv[1], sys.argv[2], sys.argv[3:]

def psnr(path, gif):
    err = subprocess.run(['ffmpeg', '-nostdin', '-i', path, '-i', gif, '-lavfi',
                          '[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr', '-f', 'null', '-'],
                         capture_output=True, text=True).stderr
    found = re.findall(r'average:([0-9.]+|inf)', err)
    return 99.0 if not found or found[-1] == 'inf' else float(found[-1])

def run(command, out, gif):
    before = os.times()
    subprocess.run(command, check=True, capture_output=True)
    after = os.times()
    cpu = after.children_user - before.children_user + after.children_system - before.children_system
    return os.path.getsize(out), psnr(out, gif), cpu

def bytes_at(curve, target):
    points = sorted(curve, key=lambda p: p[1])
    for a, b in zip(points, points[1:]):
        if a[1] <= target <= b[1] and b[1] > a[1]:
            f = (target - a[1]) / (b[1] - a[1])
            return math.exp(math.log(a[0]) + f * (math.log(b[0]) - math.log(a[0])))
    return None

out = os.path.join(work, 'out.gif')
print('%-34s %-18s %-18s %s' % ('GIF', 'gifsicle bytes/dB', 'ours at that dB', 'ours / gifsicle'))
for gif in gifs:
    theirs = [run(['gifsicle', '-O3', '--lossy=%d' % level, gif, '-o', out], out, gif) + (level,)
              for level in (20, 40, 80, 140)]
    ours = [run([convert, '--quiet', '-y', '--to', 'animated-gif', '--quality', str(q), '-o', out, gif], out, gif)
            for q in (95, 90, 85, 80, 75, 70, 60, 50, 40, 30)]
    for size, db, cpu, level in theirs:
        at = bytes_at(ours, db)
        print('%-34s %-18s %-18s %s' % (os.path.basename(gif) + ' L%d' % level, '%d/%.1f' % (size, db),
                                         '%d' % at if at else '-', '%.2f' % (at / size) if at else '-'))
    print('%-34s cpu seconds: gifsicle %.2f, ours %.2f' % ('', sum(t[2] for t in theirs) / len(theirs),
                                                             sum(o[2] for o in ours) / len(ours)))
EOF

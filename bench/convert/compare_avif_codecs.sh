#!/usr/bin/env bash
# Which AV1 encoder animated AVIF is written with: libaom, SVT-AV1 and rav1e
# through libavif, on real GIFs, at a range of quantizers and one speed.
# For each GIF and encoder: size, fidelity (fidelity.py: PSNR of what the
# AVIF shows against the GIF over white, every 20 ms; needs python3-numpy)
# and encoding seconds (processor time) on one thread; then, at the fidelity libaom reaches
# at QUANTIZER, each encoder's size and seconds (interpolated between its
# quantizers), summed over the GIFs every encoder could write. An encoder
# that fails, hangs (a minute) or refuses the size is listed as such.
#   bench/convert/compare_avif_codecs.sh [BUILD_DIR] [--speed S] [--quantizer Q] [GIF...]
# Without GIFs it takes the real GIFs fetch_real_gifs.sh fetches.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
speed=6 quantizer=30
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --speed) speed=$2 ;;
    --quantizer) quantizer=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
encode=$build/bench/convert/avif_codecs
[[ -x $encode ]] || { echo "build first: cmake --build $build --target avif_codecs" >&2; exit 1; }
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "python3-numpy is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gifs=("$@")
if [[ ${#gifs[@]} -eq 0 ]]; then
  folder=$("$root/bench/convert/fetch_real_gifs.sh" "$work/gifs")
  gifs=("$folder"/*.gif)
fi
quantizers=(18 24 30 36 42 48)
[[ " ${quantizers[*]} " == *" $quantizer "* ]] || quantizers+=("$quantizer")

results=$work/results.tsv  # gif codec quantizer bytes psnr seconds | gif codec - failure
for gif in "${gifs[@]}"; do
  name=$(basename "$gif" .gif)
  for codec in aom svt rav1e; do
    for q in "${quantizers[@]}"; do
      out=$work/$name.$codec.$q.avif
      if seconds=$(timeout 60 "$encode" "$codec" "$q" "$speed" 1 "$gif" "$out" 2>"$work/err"); then
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" $codec "$q" "$(stat -c %s "$out")" \
          "$(/usr/bin/python3 "$root/bench/convert/fidelity.py" "$out" "$gif")" "$seconds" >>"$results"
      else
        status=$?
        why=$([[ $status -eq 124 ]] && echo "hung" || grep -v '^Svt\[' "$work/err" | tail -1)
        printf '%s\t%s\t-\t%s\n' "$name" $codec "${why:-failed}" >>"$results"
        break
      fi
      rm -f "$out"
    done
  done
done

/usr/bin/python3 - "$results" "$quantizer" "$speed" <<'EOF'
import collections, math, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
reference_q, speed = int(sys.argv[2]), sys.argv[3]
points = collections.defaultdict(list)  # (gif, codec) -> [(psnr, bytes, seconds)]
failures = {}
for r in rows:
    if r[2] == "-":
        failures[(r[0], r[1])] = r[3]
    else:
        points[(r[0], r[1])].append((int(r[2]), float(r[4]) if r[4] != "inf" else 99.0, int(r[3]), float(r[5])))
codecs = ["aom", "svt", "rav1e"]
gifs = list(dict.fromkeys(r[0] for r in rows))

def at(curve, psnr):
    """Bytes and seconds where the curve reaches `psnr`, interpolated (log bytes) between its quantizers."""
    curve = sorted(curve, key=lambda p: p[1])
    if not curve or psnr < curve[0][1] - 0.05 or psnr > curve[-1][1] + 0.05:
        return None
    for lo, hi in zip(curve, curve[1:]):
        if lo[1] <= psnr <= hi[1]:
            f = 0 if hi[1] == lo[1] else (psnr - lo[1]) / (hi[1] - lo[1])
            return math.exp(math.log(lo[2]) + f * (math.log(hi[2]) - math.log(lo[2]))), lo[3] + f * (hi[3] - lo[3])
    p = min(curve, key=lambda p: abs(p[1] - psnr))
    return p[2], p[3]

print(f"speed {speed}; fidelity of libaom at quantizer {reference_q}; KiB and seconds of each encoder there\n")
print("| GIF | PSNR | " + " | ".join(f"{c} KiB | {c} s" for c in codecs) + " |")
print("|---|---|" + "---|---|" * len(codecs))
totals = {c: [0.0, 0.0] for c in codecs}
common = 0
for gif in gifs:
    aom = [p for p in points[(gif, "aom")] if p[0] == reference_q]
    if not aom:
        continue
    target = aom[0][1]
    cells, found = [], {}
    for c in codecs:
        got = at([p[1:] for p in points[(gif, c)]], target)
        if got:
            found[c] = got
            cells += [f"{got[0] / 1024:.1f}", f"{got[1]:.2f}"]
        else:
            why = failures.get((gif, c), "out of range")
            cells += [why[:40], ""]
    if len(found) == len(codecs):
        common += 1
        for c in codecs:
            totals[c][0] += found[c][0]
            totals[c][1] += found[c][1]
    print(f"| {gif} | {target:.2f} | " + " | ".join(cells) + " |")
print(f"\nover the {common} GIFs every encoder wrote:")
for c in codecs:
    print(f"  {c:6s} {totals[c][0] / 1024:9.1f} KiB {totals[c][1]:8.2f} s")
EOF

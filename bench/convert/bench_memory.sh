#!/usr/bin/env bash
# Peak resident memory of reelmill-convert against --memory, for every output
# kind, on a large GIF (60 noisy 1920 x 1080 frames), a long one (1000 frames
# of 640 x 480) and one of tiny frames on an 8192 x 8192 screen, at 128M,
# 512M and the default budget. A conversion either stays within its budget
# plus the program's own memory (what converting a tiny GIF takes), or is
# refused with both figures. The program's own memory is the allowance it
# keeps for itself (kProgramAllowance, 64 MiB); the base column shows what a
# tiny GIF really takes.
#   bench/convert/bench_memory.sh [BUILD_DIR] [KIND...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(avi swf png jpg gif mp4 webm webp)
convert=$build/tools/reelmill-convert
make_gifs=$build/bench/convert/make_hostile_gifs
for tool in "$convert" "$make_gifs"; do
  [[ -x $tool ]] || { echo "build first: cmake --build $build --target reelmill-convert make_hostile_gifs" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_gifs" "$work" --memory
printf 'GIF89a\1\0\1\0\200\0\0\0\0\0\377\377\377!\371\4\0\12\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;' >"$work/tiny.gif"

peak() { # args... -> "status peakMB"
  rm -rf "$work/out"
  local status=0
  /usr/bin/time -f '%M' -o "$work/time" "$convert" --quiet -o "$work/out" "$@" 2>"$work/err" || status=$?
  echo "$status $(($(tail -1 "$work/time") / 1024))"
}

printf '%-6s %-11s %-8s %6s %9s %9s  %s\n' kind gif memory exit "peak MB" "limit MB" verdict
over=0
for kind in "${kinds[@]}"; do
  read -r _ base < <(peak --to "$kind" "$work/tiny.gif")
  for gif in noisy long specks; do
    for memory in 128M 512M default; do
      args=(--to "$kind")
      [[ $memory == default ]] || args+=(--memory "$memory")
      read -r status mb < <(peak "${args[@]}" "$work/$gif.gif")
      budget=$([[ $memory == default ]] && echo 2048 || echo "${memory%M}")
      limit=$((budget + 64))
      verdict=within
      if [[ $status -ne 0 ]] && grep -q "memory, more than the limit" "$work/err"; then
        verdict="refused: $(grep -o 'needs about [0-9]* [KM]iB' "$work/err" | head -1)"
      elif [[ $status -ne 0 ]]; then
        verdict="failed: $(head -c 120 "$work/err")"
      fi
      if [[ $mb -gt $limit ]]; then
        verdict="OVER by $((mb - limit)) MB"
        over=1
      fi
      printf '%-6s %-11s %-8s %6s %9s %9s  %s\n' "$kind" "$gif.gif" "$memory" "$status" "$mb" "$limit" "$verdict"
    done
  done
done
exit $over

#!/usr/bin/env bash
# The README's GNU Parallel recipe on one machine: four slices of
# examples/reelmill-slice.sh at once (local jobs, no ssh) over one tree give
# the unsharded run's outputs byte for byte, and their reports name every
# input once with the unsharded run's outcome. Parallel's exit status counts
# the slices that had an input fail.
#   parallel_slices_test.sh SOURCE_DIR REELMILL_CONVERT
set -uo pipefail
src=$1 converter=$2
source "$src/tests/cluster/cluster_lib.sh"
need_tools parallel jq convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_tree "$work/tree"
reference "$work/tree" "$work/ref" "$work/ref.jsonl"

mkdir "$work/tmp"
REELMILL_GIFS=$work/tree REELMILL_OUT=$work/out REELMILL_LOGS=$work/logs REELMILL_CONVERT=$converter TMPDIR=$work/tmp \
  parallel --will-cite -j 4 "$src/examples/reelmill-slice.sh" {} 4 run1 "${convert_options[@]}" ::: 0 1 2 3 \
  2>"$work/parallel.err"
status=$?

same_outputs "four slices" "$work/ref" "$work/out"
same_reports "four slices" "$work/ref" "$work/ref.jsonl" "$work/out" "$work/logs/report-run1/"*.jsonl
no_work_folders "four slices" "$work/tmp"
failing=$(for k in 0 1 2 3; do
  cat "$work/logs/report-run1/"*".$k.jsonl" | jq -e -s 'any(.outcome == "failed")' >/dev/null && echo "$k"
done | wc -l)
((failing > 0)) || fail "no slice had a failed input: the tree no longer tests failures"
[[ $status -eq $failing ]] ||
  fail "parallel exited with $status, but $failing slices had failed inputs: $(cat "$work/parallel.err")"

[[ $failures -eq 0 ]] && echo "parallel slices: all passed"
exit $((failures > 0))

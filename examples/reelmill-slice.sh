#!/bin/bash
# Converts slice K of N of a tree of GIFs, for job arrays and GNU Parallel:
# the inputs i with i mod N = K of one list of the tree. The first slice of a
# run to start writes the list and every slice of the run reads that same
# list, so GIFs that arrive while the slices run change no slice's share
# (the next run takes them). The list is kept folder by folder, and each
# folder's GIFs are converted into that folder under the output folder: GIFs
# of one name in different folders never collide, and names that collide in
# one folder (x.gif and x.GIF) are judged the same way by every slice.
#
#   reelmill-slice.sh K N RUN [reelmill-convert options...]
#
# The script gives the converter --files-from, -0, --shard, --report and -o;
# the options given here come before them.
# RUN names the run and its list: slices given one RUN share one list, so a
# slice run again with the same RUN and --skip-existing resumes that list.
# Environment (defaults in brackets):
#   REELMILL_GIFS     the tree of GIFs [/data/gifs]
#   REELMILL_OUT      the output folder, outside the tree [/data/avi]
#   REELMILL_LOGS     lists and reports, on a path every slice sees [logs]
#   REELMILL_CONVERT  the converter [reelmill-convert]
# LOGS/list-RUN/ holds the list: F.list, the NUL-ended GIFs of folder number
# F, and F.folder, that folder relative to the tree. LOGS/report-RUN/F.K.jsonl
# is slice K's report for folder F. The exit status is 0 when every input
# converted or was skipped, 1 when any failed, else the converter's (a usage
# error, or a signal: the slice stops there).
# Needs bash and GNU find, sort and mv.
set -euo pipefail
shopt -s nullglob

if (($# < 3)) || ! [[ $1 =~ ^[0-9]+$ && $2 =~ ^[1-9][0-9]*$ && -n $3 && $3 != */* ]] || (($1 >= $2)); then
  echo "usage: $0 K N RUN [reelmill-convert options...]  (0 <= K < N; RUN a name without /)" >&2
  exit 2
fi
slice=$1 slices=$2 run=$3
shift 3
gifs=${REELMILL_GIFS:-/data/gifs}
out=${REELMILL_OUT:-/data/avi}
logs=${REELMILL_LOGS:-logs}
convert=${REELMILL_CONVERT:-reelmill-convert}
gifs=${gifs%/} out=${out%/}
lists=$logs/list-$run reports=$logs/report-$run
mkdir -p "$reports"

# The list, folder by folder in name order and each folder's GIFs as -r
# takes them (names ending in .gif in any case, files or links to files, in
# byte order), is written into a draft folder and published by renaming it.
# A rename onto a published list fails, so of slices that race the first
# list stays, and no slice ever reads a list half-written.
if [[ ! -d $lists ]]; then
  draft=$(mktemp -d "$logs/.list-$run.XXXXXX")
  trap 'rm -rf "$draft"' EXIT
  find "$gifs" -type d -print0 | LC_ALL=C sort -z | {
    n=0
    while IFS= read -r -d '' dir; do
      find "$dir" -mindepth 1 -maxdepth 1 -name '?*.[gG][iI][fF]' -xtype f -print0 | LC_ALL=C sort -z >"$draft/next"
      [[ -s $draft/next ]] || continue
      printf -v number %09d $((++n))
      mv "$draft/next" "$draft/$number.list"
      printf '%s\0' "${dir#"$gifs"}" >"$draft/$number.folder"
    done
    rm -f "$draft/next"
  }
  # Never empty, so that no later draft can replace it.
  : >"$draft/complete"
  mv -T "$draft" "$lists" 2>/dev/null || true
fi
[[ -e $lists/complete ]] || { echo "$0: no list in $lists" >&2; exit 1; }

status=0 before=0
for list in "$lists"/*.list; do
  number=${list##*/} number=${number%.list}
  IFS= read -r -d '' folder <"$lists/$number.folder"
  count=$(tr -cd '\0' <"$list" | wc -c)
  # This slice's inputs of the folder are those of the whole list: the
  # folder's first input is input number `before` of the list.
  shard=$((((slice - before) % slices + slices) % slices))
  before=$((before + count))
  ((shard < count)) || continue
  code=0
  "$convert" "$@" --files-from "$list" -0 --shard "$shard/$slices" \
    --report "$reports/$number.$slice.jsonl" -o "$out$folder/" || code=$?
  case $code in
    0) ;;
    1) status=1 ;;
    *) exit "$code" ;;
  esac
done
exit "$status"

# shellcheck shell=bash
# What the cluster tests share: trees of GIFs, the unsharded run they are
# held to, and the comparisons. Sourced by a script that sets $converter,
# the converter's path; `fail` counts into $failures.

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The options every run of these tests converts with, the examples' own.
convert_options=(--quiet --jobs 2 --memory 1536M --skip-existing --to avi)

need_tools() {  # TOOL...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "SKIP: $tool is not installed (scripts/setup-deps.sh --tests installs it)"; exit 77; }
  done
}

# A GIF of FRAMES frames on a 2000x1500 screen, each showing one more
# pixel: every frame is a new picture to encode, so the converter takes
# seconds over a file of a few KiB. ImageMagick's grey screen without its
# trailer (the last byte), then the frames as GIF blocks, then the trailer.
long_gif() {  # OUT FRAMES
  local escapes='' i x y
  for ((i = 0; i < $2; i++)); do
    x=$((i * 37 % 2000)) y=$((i * 23 % 1500))
    # Graphic control (100 ms), a 1x1 image at x,y, its LZW data (colour 1).
    printf -v escapes '%s\\x21\\xf9\\x04\\x00\\x0a\\x00\\x00\\x00\\x2c\\x%02x\\x%02x\\x%02x\\x%02x%s' "$escapes" \
      $((x & 255)) $((x >> 8)) $((y & 255)) $((y >> 8)) '\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00'
  done
  { convert -size 2000x1500 xc:gray -loop 0 gif:- | head -c -1; printf '%b\x3b' "$escapes"; } >"$1"
}

# What a batch meets: one name in two folders, two names with one output
# (x.gif and x.GIF), a still, a GIF cut short, a text named .gif, names with
# a space and a line break, a file that is not an input, nested folders.
# ImageMagick makes the GIFs in one run, each frame 100 ms of one colour.
make_tree() (  # DIR
  set -e
  t=$1
  mkdir -p "$t/a" "$t/b" "$t/c" "$t/d/e"
  magick=(-delay 10 -loop 0)
  gif() {  # OUT WxH COLOUR...
    local out=$1 size=$2 colour
    shift 2
    magick+=(\( -size "$size")
    for colour in "$@"; do magick+=("xc:$colour"); done
    magick+=(-write "$out" -delete 0--1 \))
  }
  gif "$t/a/clip.gif" 24x16 red lime blue
  gif "$t/b/clip.gif" 32x16 blue yellow
  gif "$t/a/x.gif" 16x16 white black
  gif "$t/a/x.GIF" 16x16 black white
  gif "$t/b/still.gif" 20x20 green
  gif "$t/top.gif" 16x8 red blue
  gif "$t/d/e/deep.gif" 8x8 navy orange purple
  gif "$t/c/cut.gif" 40x30 red lime blue yellow white black gray navy
  convert "${magick[@]}" xc:none null:
  truncate -s $(($(stat -c %s "$t/c/cut.gif") * 2 / 3)) "$t/c/cut.gif"
  cp "$t/a/clip.gif" "$t/c/two words.gif"
  cp "$t/b/clip.gif" "$t/c/"$'line\nbreak.gif'
  echo 'not a picture' >"$t/c/notes.gif"
  echo 'not an input' >"$t/c/readme.txt"
)

# The unsharded run of TREE into OUT with REPORT: its exit status.
reference() {  # TREE OUT REPORT
  # shellcheck disable=SC2154  # set by the sourcing script
  "$converter" "${convert_options[@]}" -r "$1" --report "$3" -o "$2" 2>/dev/null
}

# The fields two runs' reports must agree on, one line per input, sorted:
# the input, its output under OUT, outcome, code, damage and frames.
report_rows() {  # OUT REPORT...
  local out=$1
  shift
  cat -- "$@" | jq -c --arg out "$out/" '[.input, (.output | ltrimstr($out)), .outcome, .code, .damaged, .frames]' |
    LC_ALL=C sort
}

# The reports name every input once, as the unsharded run's REFERENCE does.
same_reports() {  # WHAT REFERENCE_OUT REFERENCE_REPORT OUT REPORT...
  local what=$1 reference_out=$2 reference_report=$3 out=$4
  shift 4
  local differences
  differences=$(diff <(report_rows "$reference_out" "$reference_report") <(report_rows "$out" "$@")) ||
    fail "$what: the reports differ from the unsharded run's (< unsharded, > $what):"$'\n'"$differences"
}

# The same files with the same bytes, and nothing partial among them.
same_outputs() {  # WHAT REFERENCE_OUT OUT
  local differences
  differences=$(diff -r --no-dereference "$2" "$3" 2>&1) ||
    fail "$1: the outputs differ from the unsharded run's:"$'\n'"$differences"
  no_partial_files "$1" "$3"
}

# An output is written under a hidden name and renamed when complete.
no_partial_files() {  # WHAT OUT
  local hidden
  hidden=$(find "$2" -name '.*')
  [[ -z $hidden ]] || fail "$1: partial files left in the outputs: $hidden"
}

no_work_folders() {  # WHAT TMPDIR
  local left
  left=$(find "$2" -mindepth 1 -maxdepth 1 -name 'reelmill-*')
  [[ -z $left ]] || fail "$1: work folders left in TMPDIR: $left"
}

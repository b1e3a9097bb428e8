#!/usr/bin/env bash
# examples/slurm-convert.sbatch on a real Slurm: one node (this machine),
# munged, slurmctld and slurmd started here on ports and paths of their own
# and stopped at the end whatever happens. The example runs unchanged but
# for its paths, which it takes from the environment. Held to an unsharded
# run of the same tree:
# - the array's outputs are its outputs byte for byte, its reports name
#   every input once with its outcome, and sbatch --wait's exit status says
#   whether any input failed;
# - a task cancelled mid-way leaves nothing partial, and the array submitted
#   again with --skip-existing converts exactly what was left;
# - GIFs added to the tree while the array runs change nothing.
#   slurm_array_test.sh SOURCE_DIR REELMILL_CONVERT
set -uo pipefail
src=$1 converter=$2
source "$src/tests/cluster/cluster_lib.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: needs root, as in CI: munged runs as the munge user, slurmctld and slurmd as root"
  exit 77
fi
need_tools munged mungekey slurmctld slurmd sbatch squeue scancel sinfo setpriv ss jq convert

work=$(mktemp -d)
chmod 755 "$work"  # for the munge and slurm users
daemons=()
stop() {  # PID: TERM, then KILL if it lingers
  kill "$1" 2>/dev/null || return 0
  for _ in {1..50}; do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  # Jobs first: their processes are slurmd's, and outlive it.
  if [[ ${#daemons[@]} -eq 3 ]]; then
    scancel --quiet --user=root
    for _ in {1..100}; do [[ -z $(squeue -h 2>/dev/null) ]] && break; sleep 0.1; done
  fi
  local pid
  for pid in ${watchdog:-} "${waiting[@]}" "${daemons[@]}"; do stop "$pid"; done
  rm -rf "$work"
}
waiting=()  # sbatch --wait in the background
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
daemon() {  # NAME COMMAND...: its output in NAME.out
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>&1 &
  daemons+=($!)
}

free_port() {
  local port
  for _ in {1..100}; do
    port=$((20000 + RANDOM % 40000))
    [[ -z $(ss -Htan "( sport = :$port )") ]] && { echo "$port"; return; }
  done
  return 1
}
wait_until() {  # SECONDS COMMAND...: polls COMMAND until it succeeds
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

# munged, with a key of its own, as the munge user.
mkdir -p "$work/munge" "$work/slurm/state" "$work/slurm/spool"
mungekey --create --keyfile="$work/munge/munge.key" || exit 1
chown -R munge:munge "$work/munge" && chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
daemon munged setpriv --reuid=munge --regid=munge --clear-groups munged --foreground --socket="$socket" \
  --key-file="$work/munge/munge.key" --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed"
wait_until 10 test -S "$socket" || { echo "FAIL: munged did not start: $(cat "$work/munged.out")"; exit 1; }

# slurmctld and slurmd, one node named after this machine with its CPUs and
# memory. Four tasks share its CPUs (OverSubscribe), so an array runs at
# once. sbatch --wait polls every 8 s once MinJobAge is at most 16 s, and a
# job must be kept until it looks: its exit status is lost once purged.
chown -R slurm:slurm "$work/slurm"
node=$(hostname -s)
hardware=$(slurmd -C | head -1)
cpus=$(sed -nE 's/.* CPUs=([0-9]+).*/\1/p' <<<"$hardware")
memory=$(sed -nE 's/.* RealMemory=([0-9]+).*/\1/p' <<<"$hardware")
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=reelmill
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=slurm
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
MinJobAge=16
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=reelmill Nodes=$node Default=YES MaxTime=INFINITE OverSubscribe=FORCE:4 State=UP
EOF
daemon slurmctld slurmctld -D -f "$SLURM_CONF"
daemon slurmd slurmd -D -f "$SLURM_CONF"
idle() { [[ $(sinfo -h -o %T 2>/dev/null) == idle ]]; }
wait_until 30 idle || { echo "FAIL: the node is not idle: $(sinfo 2>&1; tail "$work"/*.out)"; exit 1; }
# Should this script be killed outright (a timeout), the daemons and the
# folder go too.
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill -KILL "${daemons[@]}" 2>/dev/null; rm -rf "$work") &
watchdog=$!

make_tree "$work/tree" || exit 1
mkdir "$work/tree/long"
long_gif "$work/tree/long/long.gif" 200 || exit 1
reference "$work/tree" "$work/ref" "$work/ref.jsonl"
reference_status=$?
[[ $reference_status -eq 1 ]] || fail "the unsharded run exited with $reference_status, not 1: some inputs fail"

mkdir "$work/submit" "$work/submit/logs" "$work/tmp"
# The example submitted from a folder of its own, to convert $tree into
# OUT; the job id on standard output.
submit() {  # OUT SBATCH_OPTION...
  local out=$1
  shift
  (cd "$work/submit" &&
    export REELMILL_GIFS=$tree REELMILL_OUT=$out REELMILL_CONVERT=$converter \
      REELMILL_SLICE=$src/examples/reelmill-slice.sh TMPDIR=$work/tmp &&
    exec sbatch --parsable "$@" "$src/examples/slurm-convert.sbatch")
}
logs=$work/submit/logs
ended() { [[ -z $(squeue -h -j "$1" 2>/dev/null) ]]; }

# The whole array.
tree=$work/tree
job=$(submit "$work/out" --wait --array=0-3)
status=$?
[[ $status -eq 1 ]] || fail "sbatch --wait exited with $status, though inputs failed: $(cat "$logs"/*.out)"
same_outputs "the array" "$work/ref" "$work/out"
same_reports "the array" "$work/ref" "$work/ref.jsonl" "$work/out" "$logs/report-$job/"*.jsonl
no_work_folders "the array" "$work/tmp"

# One task cancelled while it converts long.gif (the only input of its
# folder, so its report stays empty until the GIF ends), then the array
# again.
job=$(submit "$work/resumed" --array=0-3) || exit 1
long_folder() {
  local folder
  [[ -d $logs/list-$job ]] || return 1
  for folder in "$logs/list-$job/"*.folder; do
    [[ $(tr -d '\0' <"$folder") == /long ]] && { basename "$folder" .folder; return; }
  done
  return 1
}
long_report() {
  report=$(compgen -G "$logs/report-$job/$(long_folder).*.jsonl") && [[ ! -s $report ]]
}
if wait_until 30 long_report; then
  task=${report%.jsonl} task=${task##*.}
  scancel "${job}_$task"
  wait_until 60 ended "$job" || fail "the array did not end after its task $task was cancelled"
  [[ $(jq -r .outcome "$report") == "not done" ]] ||
    fail "long.gif was not caught mid-way: its report says '$(cat "$report")'"
  [[ ! -e $work/resumed/long/long.avi ]] || fail "the cancelled task left long.avi"
  no_partial_files "after the cancel" "$work/resumed"
  no_work_folders "after the cancel" "$work/tmp"
  first=$job
  job=$(submit "$work/resumed" --wait --array=0-3)
  status=$?
  [[ $status -eq 1 ]] || fail "sbatch --wait of the second array exited with $status, not 1"
  same_outputs "the second array" "$work/ref" "$work/resumed"
  no_work_folders "the second array" "$work/tmp"
  # What the first array converted is skipped, the rest converted; what
  # failed fails again.
  converted_first=$(cat "$logs/report-$first/"*.jsonl | jq -s -c 'map(select(.outcome == "converted") | .input)')
  expected=$(jq -c --argjson converted "$converted_first" '[.input, if .outcome != "converted" then .outcome
    elif (.input | IN($converted[])) then "skipped" else "converted" end]' "$work/ref.jsonl" | LC_ALL=C sort)
  got=$(cat "$logs/report-$job/"*.jsonl | jq -c '[.input, .outcome]' | LC_ALL=C sort)
  [[ $got == "$expected" ]] ||
    fail "the second array did not convert exactly what was left:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
else
  fail "long.gif's task never started converting it: $(ls -R "$logs")"
fi

# GIFs added while an array of two tasks runs them one at a time, once the
# first task converts: one that comes first in the tree's order,
# one that would take x.gif's output (x.GIF comes first), a new folder.
tree=$work/live
mkdir -p "$tree/a" "$tree/b"
cp "$work/tree/a/clip.gif" "$work/tree/a/x.gif" "$tree/a/"
cp "$work/tree/b/clip.gif" "$work/tree/d/e/deep.gif" "$tree/b/"
cp "$work/tree/top.gif" "$tree/"
reference "$tree" "$work/live-ref" "$work/live-ref.jsonl"
reference_status=$?
[[ $reference_status -eq 0 ]] || fail "the unsharded run of the live tree exited with $reference_status"
submit "$work/live-out" --wait --array=0-1%1 >"$work/live.job" &
waiting+=($!)
job_known() { job=$(cat "$work/live.job" 2>/dev/null) && [[ -n $job ]]; }
reported() { compgen -G "$logs/report-$job/*.jsonl" >/dev/null; }
if wait_until 30 job_known && wait_until 30 reported; then
  mkdir "$tree/new"
  cp "$tree/top.gif" "$tree/0.gif"
  cp "$tree/a/clip.gif" "$tree/a/x.GIF"
  cp "$tree/top.gif" "$tree/new/n.gif"
  [[ -n $(squeue -h -j "$job" -t PENDING) ]] || fail "every task had started before the GIFs were added"
else
  fail "the live tree's array did not start"
fi
wait "${waiting[0]}"
status=$?
waiting=()
[[ $status -eq 0 ]] || fail "sbatch --wait of the live tree's array exited with $status, not 0"
same_outputs "the live tree's array" "$work/live-ref" "$work/live-out"
same_reports "the live tree's array" "$work/live-ref" "$work/live-ref.jsonl" "$work/live-out" \
  "$logs/report-$job/"*.jsonl

[[ $failures -eq 0 ]] && echo "slurm array: all passed"
exit $((failures > 0))

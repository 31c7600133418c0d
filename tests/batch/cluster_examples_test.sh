#!/usr/bin/env bash
# Runs the README's cluster examples exactly as written, with only the paths at their top given
# through the environment:
#   parallel  the GNU parallel example and its redo, on this machine, a file repaired in between;
#   slurm     the job array on a one-node Slurm cluster brought up here (munged, slurmctld and
#             slurmd as plain processes, stopped at the end), one task killed outright and the
#             redo after it.
# Either way the target folder must end as one run of zephlora-convert on one machine leaves it,
# byte for byte. Exits 77 (skipped) where the tools or the daemons cannot run.
# Usage: cluster_examples_test.sh parallel|slurm ZEPHLORA_CONVERT README
set -euo pipefail

mode=$1
program=$2
readme=$(realpath "$3")
started=$(date +%s)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d /tmp/zephlora-cluster-XXXXXX)
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  daemons=()
}
cleanup() {
  local status=$?
  if [[ -n ${job:-} ]]; then scancel "$job" 2>/dev/null || true; fi
  stop_daemons
  if ((status != 0 && status != 77)); then
    for log in "$work"/cluster/*.log "$work"/run/*.log; do
      [[ -f $log ]] && { echo "== $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# zephlora-convert as the examples call it: by name, on the PATH.
mkdir -p "$work/bin"
ln -s "$(realpath "$program")" "$work/bin/zephlora-convert"
export PATH="$work/bin:$PATH"

# The code block that follows "<!-- example: NAME -->" in the README.
example() {
  awk -v marker="<!-- example: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}
for name in parallel parallel-redo slurm-job slurm-redo; do
  [[ -n $(example "$name") ]] || fail "the README has no example '$name'"
done

# Sources: pictures in three formats, a name that stands in two folders (each its own target), a
# file that is no picture, a hidden folder and a name the scan passes over.
export SOURCE=$work/photos TARGET=$work/jpeg WORK=$work/run
mkdir -p "$SOURCE/sub/deeper" "$SOURCE/.cache"
gm convert -size 120x90 plasma:fractal "$work/small.jpg"
gm convert "$work/small.jpg" -roll +7+0 "$work/small.png"
gm convert "$work/small.jpg" -roll +0+7 "BMP3:$work/small.bmp"
for i in $(seq 40); do
  case $((i % 3)) in
    0) cp "$work/small.jpg" "$SOURCE/p$i.jpg" ;;
    1) cp "$work/small.png" "$SOURCE/sub/p$i.png" ;;
    2) cp "$work/small.bmp" "$SOURCE/sub/deeper/p$i.bmp" ;;
  esac
done
gm convert "$work/small.jpg" -flip "$SOURCE/sub/p3.jpg"
cp "$work/small.jpg" "$SOURCE/.cache/hidden.jpg"
cp "$work/small.jpg" "$SOURCE/p1.jpg.orig"
echo "no picture" > "$SOURCE/damaged.jpg"

# What one run on one machine leaves.
whole() {
  mkdir -p "$work/whole"
  zephlora-convert --quiet "$SOURCE" "$work/whole" || true
}

# The rows of a report whose result is not 1, as "result source".
not_converted() {
  awk -F, 'NR > 1 && $3 != 1 { print $3, $1 }' "$1"
}

same_as_whole() {
  diff -r "$work/whole" "$TARGET" > "$work/diff.txt" || {
    head -n 20 "$work/diff.txt"
    fail "$1: the target folder differs from one run on one machine"
  }
  echo "$1: $(ls "$TARGET" | wc -l) targets, the same as one run on one machine"
}

run_parallel() {
  command -v parallel > /dev/null || skip "GNU parallel is missing"
  # The example ends in awk; parallel's own status (one share with the damaged file) is read
  # from the reports instead.
  (example parallel | bash) > "$work/parallel.out" 2>&1 || {
    cat "$work/parallel.out"
    fail "the parallel example failed"
  }
  [[ $(zephlora-convert --list "$SOURCE") == "$(cat "$WORK/list.txt")" ]] || fail "list.txt is not the scan's list"
  [[ $(ls "$WORK"/report-*.csv | wc -l) == 8 ]] || fail "not every share wrote its report"
  [[ $(head -n 1 "$WORK/report.csv") == "source,target,result,reason" ]] || fail "report.csv has no header"
  [[ $(grep -c '^source,target' "$WORK/report.csv") == 1 ]] || fail "report.csv has more than one header"
  [[ $(($(wc -l < "$WORK/report.csv") - 1)) == $(wc -l < "$WORK/list.txt") ]] || fail "report.csv is not one row per listed file"
  [[ $(not_converted "$WORK/report.csv") == "-3 $SOURCE/damaged.jpg" ]] || fail "the damaged file is not the one failed row"

  # The damaged file repaired; the redo converts it and nothing else.
  gm convert "$work/small.jpg" -negate "$SOURCE/damaged.jpg"
  (cd "$WORK" && example parallel-redo | bash) || fail "the redo failed"
  [[ $(awk -F, 'NR > 1 { print $3, $1 }' "$WORK/redo.csv") == "1 $SOURCE/damaged.jpg" ]] || fail "the redo converted other files"
  whole
  same_as_whole "parallel"
}

# A free TCP port on loopback.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_cluster() {
  for tool in munged mungekey slurmctld slurmd sbatch squeue scancel sinfo python3; do
    command -v "$tool" > /dev/null || skip "$tool is missing (Debian: slurm-wlm, munge)"
  done
  [[ $(id -u) == 0 ]] || skip "slurmd runs jobs as their user only when it runs as root"
  local cluster=$work/cluster
  mkdir -p "$cluster/munge" "$cluster/state" "$cluster/spool"
  chmod 700 "$cluster/munge"
  mungekey --create --keyfile="$cluster/munge/munge.key" > /dev/null 2>&1 || skip "mungekey cannot make a key"
  munged --foreground --force --socket="$cluster/munge/socket" --key-file="$cluster/munge/munge.key" \
    --pid-file="$cluster/munge/pid" --seed-file="$cluster/munge/seed" --log-file="$cluster/munged.log" \
    > "$cluster/munged.out.log" 2>&1 &
  daemons+=($!)
  local cpus
  cpus=$(nproc)
  ((cpus >= 2)) || cpus=2  # the job asks for two; config_overrides lets the node say so
  cat > "$cluster/slurm.conf" <<EOF
ClusterName=zephlora
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/munge/socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SchedulerParameters=sched_min_interval=0,batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=zephlora NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=zephlora Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$cluster/slurm.conf
  for _ in $(seq 50); do [[ -S $cluster/munge/socket ]] && break; sleep 0.1; done
  [[ -S $cluster/munge/socket ]] || skip "munged does not start here"
  slurmctld -D -i -f "$SLURM_CONF" > "$cluster/slurmctld.out.log" 2>&1 &
  daemons+=($!)
  slurmd -D -f "$SLURM_CONF" -N zephlora > "$cluster/slurmd.out.log" 2>&1 &
  daemons+=($!)
  for _ in $(seq 300); do
    [[ $(sinfo -h -o %T 2> /dev/null) == idle ]] && return 0
    sleep 0.1
  done
  tail -n 5 "$cluster"/*.log
  skip "the one-node cluster did not come up within 30 s"
}

# The states of the array's tasks, as "ID STATE", once none is pending or running any more.
wait_for_array() {
  local states
  for _ in $(seq 1200); do
    states=$(squeue -h -r -t all -j "$job" -o '%K %T' | sort -n)
    if [[ $(wc -l <<< "$states") == 8 ]] && ! grep -qvE ' (COMPLETED|FAILED|CANCELLED)$' <<< "$states"; then
      echo "$states"
      return 0
    fi
    sleep 0.1
  done
  fail "the array did not end within 120 s: $states"
}

run_slurm() {
  start_cluster
  echo "one-node cluster up in $(($(date +%s) - started)) s"
  # Share 3 of 8 (task 2) gets large pictures, so that it is still at work when it is killed.
  mkdir -p "$work/names"
  for i in $(seq 300); do : > "$work/names/big$i.jpg"; done
  gm convert -size 2000x1500 plasma:fractal "$work/big.jpg"
  zephlora-convert --list --shard 3/8 "$work/names" > "$work/names.txt"
  head -n 16 "$work/names.txt" | while read -r name; do cp "$work/big.jpg" "$SOURCE/sub/${name##*/}"; done
  local killed_names
  killed_names=$(zephlora-convert --list --shard 3/8 "$SOURCE" | sed 's|.*/||')

  example slurm-job > "$work/zephlora.sbatch"
  mkdir -p "$WORK"
  cd "$work"
  job=$(sbatch --parsable zephlora.sbatch)
  # Task 2 is killed outright once its first file is written, as the out-of-memory killer would.
  local seen=""
  for _ in $(seq 1200); do
    for name in $killed_names; do
      [[ -e $TARGET/$name.jpg ]] && seen=$name && break 2
    done
    sleep 0.05
  done
  [[ -n $seen ]] || fail "task 2 wrote nothing within 60 s"
  scancel --batch --signal=KILL "${job}_2"
  local states
  states=$(wait_for_array)
  echo "$states"
  grep -q '^2 FAILED$' <<< "$states" || fail "task 2 did not end killed"
  [[ ! -e $WORK/report-2.csv ]] || echo "note: task 2 finished before the kill reached it"
  [[ $(ls "$WORK"/report-*.csv | wc -l) -ge 7 ]] || fail "the other tasks wrote no reports"

  # The redo converts what the killed task never reported; the damaged file stays not converted.
  set +e
  (example slurm-redo | bash)
  local redo=$?
  set -e
  ((redo == 1)) || fail "the redo ended with $redo, not 1 for the damaged file"
  [[ $(not_converted "$WORK/redo.csv") == "-3 $SOURCE/damaged.jpg" ]] || fail "the redo failed other files"
  whole
  same_as_whole "slurm"
}

case $mode in
  parallel) run_parallel ;;
  slurm) run_slurm ;;
  *) fail "no mode '$mode'" ;;
esac
echo "$mode example passed in $(($(date +%s) - started)) s"

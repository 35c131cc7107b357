# vx-skein-run [--control] COMMAND [INTERRUPT_GRACE_SECONDS]
# Runs COMMAND in a process group of its own, passes its exit status back and turns a cancel request
# (a "cancel" line or the end of standard input in control mode; INT, TERM or HUP) into INT, grace,
# TERM, grace. Kept to Bash 3.2 and mktemp, mv, rm and sleep.
control=0
if [ "$1" = "--control" ]; then
  control=1
  shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "Usage: vx-skein-run [--control] COMMAND [INTERRUPT_GRACE_SECONDS]" >&2
  exit 2
fi
command=$1
grace=$2
[ -n "$grace" ] || grace=2
case $grace in
  *[!0123456789]*)
    echo "vx-skein-run: invalid interrupt grace" >&2
    exit 2
    ;;
esac
if [ ${#grace} -gt 2 ] || [ $((10#$grace)) -gt 60 ]; then
  echo "vx-skein-run: interrupt grace must be between 0 and 60" >&2
  exit 2
fi
grace=$((10#$grace))

umask 077
dir=$(mktemp -d "${TMPDIR:-/tmp}/skein.XXXXXXXX") || exit 125
[ -n "$dir" ] && [ -d "$dir" ] || exit 125

job=
watcher=
cancelled=0
cleanup() {
  trap '' INT TERM HUP
  if [ -n "$job" ]; then
    kill -KILL -- -"$job" 2>/dev/null
    wait "$job" 2>/dev/null
  fi
  if [ -n "$watcher" ]; then
    kill -KILL -- -"$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
  fi
  rm -rf -- "$dir" 2>/dev/null
}
trap cleanup EXIT
trap 'cancelled=1' INT TERM HUP

# With job control on, every background job leads a process group of its own.
set -m
bash -c '
trap : INT TERM HUP
bash -c "$1" </dev/null
status=$?
{ printf "%s\n" "$status" >"$2/status.tmp" && mv -f -- "$2/status.tmp" "$2/status"; } 2>/dev/null || exit 125
while :; do sleep 86400; done
' skein-job "$command" "$dir" </dev/null &
job=$!
if [ $control = 1 ]; then
  # A plain blocking read: under Bash 3.2 a read time-out and the end of input look the same.
  bash -c '
trap : INT TERM HUP
while IFS= read -r line; do
  [ "$line" = cancel ] && break
done
: >"$1/cancel" || exit 125
while :; do sleep 86400; done
' skein-watch "$dir" &
  watcher=$!
fi
set +m

running() {
  jobs -pr >"$dir/jobs" 2>/dev/null
  while IFS= read -r pid; do
    [ "$pid" = "$1" ] && return 0
  done <"$dir/jobs"
  return 1
}

while [ ! -e "$dir/status" ]; do
  [ -e "$dir/cancel" ] && cancelled=1
  [ $cancelled = 1 ] && break
  if ! running "$job"; then
    [ -e "$dir/status" ] && break
    echo "vx-skein: remote guardian exited without a status" >&2
    exit 125
  fi
  if [ -n "$watcher" ] && ! running "$watcher"; then
    cancelled=1
    continue
  fi
  sleep 0.05
done

if [ $cancelled = 1 ]; then
  kill -INT -- -"$job" 2>/dev/null
  sleep "$grace"
  if [ ! -e "$dir/status" ]; then
    kill -TERM -- -"$job" 2>/dev/null
    sleep "$grace"
  fi
  exit 130
fi

status=
IFS= read -r status <"$dir/status"
case $status in
  '' | *[!0123456789]*)
    echo "vx-skein: invalid remote status" >&2
    exit 125
    ;;
esac
exit $((10#$status))

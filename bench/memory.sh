#!/usr/bin/env bash
# The memory the launcher costs while it shows the demo's game page: the proportional set size
# (PSS, /proc/PID/smaps_rollup) of the launcher and every process it started (WebKit's web and
# network processes and their sandbox helpers), summed. Runs the demo (scripts/demo, under Xvfb)
# and prints the figure per process and in total.
# usage: bench/memory.sh [--database-down] [SETTLE_SECONDS=5]
#   SETTLE_SECONDS: how long after the page is ready the figure is taken.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${POSTERN_DEMO_LAUNCHER:-}" ]; then
  mode=()
  if [ "${1:-}" = --database-down ]; then
    mode=(--database-down)
    shift
  fi
  export BENCH_SETTLE=${1:-5}
  unset DISPLAY
  POSTERN_DEMO_PROBE=$here/memory.sh exec "$here/../scripts/demo" "${mode[@]}"
fi

# Run by scripts/demo, with the demo's services up.
# shellcheck source=bench/demo_probe.sh
. "$here/demo_probe.sh"
trace=$(mktemp)
trap 'stop_launcher; rm -f "$trace"' EXIT
stop_demo_launcher
start_launcher "$trace"
ready=$(wait_ready "$trace" 60)
sleep "$BENCH_SETTLE"

pss() {
  awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
total=0
printf '%-24s %8s %10s\n' process pid 'PSS (kB)'
for p in $launcher_pid $(descendants "$launcher_pid"); do
  kb=$(pss "$p")
  [ -n "$kb" ] || kb=0
  printf '%-24s %8s %10s\n' "$(cat "/proc/$p/comm" 2>/dev/null || echo gone)" "$p" "$kb"
  total=$((total + kb))
done
echo "page ready after ${ready} ms; figure taken ${BENCH_SETTLE} s later"
echo "total PSS: $((total / 1024)) MB ($total kB)"

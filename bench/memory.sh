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

# PSS shares a page among every process that maps it, on the whole machine: the launcher's
# figure falls while other WebKit programs run (the libraries' pages are shared with them). USS
# (the pages only one process maps) and RSS do not depend on other programs.
field() {
  awk -v key="$2" '$1 == key ":" { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null
}
pss_total=0 uss_total=0 rss_total=0
printf '%-18s %8s %10s %10s %10s\n' process pid 'PSS (kB)' 'USS (kB)' 'RSS (kB)'
for p in $launcher_pid $(descendants "$launcher_pid"); do
  pss=$(field "$p" Pss) rss=$(field "$p" Rss)
  uss=$(($(field "$p" Private_Clean || echo 0) + $(field "$p" Private_Dirty || echo 0)))
  printf '%-18s %8s %10s %10s %10s\n' "$(cat "/proc/$p/comm" 2>/dev/null || echo gone)" "$p" \
    "${pss:-0}" "$uss" "${rss:-0}"
  pss_total=$((pss_total + ${pss:-0})) uss_total=$((uss_total + uss)) rss_total=$((rss_total + ${rss:-0}))
done
echo "page ready after ${ready} ms; figures taken ${BENCH_SETTLE} s later"
echo "other WebKit processes on the machine: $(pgrep -c '^WebKitWebProces' || true) web processes in all"
echo "total PSS: $((pss_total / 1024)) MB ($pss_total kB); USS: $((uss_total / 1024)) MB; RSS: $((rss_total / 1024)) MB"

#!/usr/bin/env bash
# How long a player waits: from the launcher's start (its process created) to its first game
# page ready (the loading overlay gone), with the demo's catalogue, the median of RUNS starts.
# Runs the demo (scripts/demo, under Xvfb); with --database-down the catalogue comes through
# the web fallback. The launcher's trace (POSTERN_TRACE=1) gives the times.
# usage: bench/first_page.sh [RUNS=7] [--database-down]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${POSTERN_DEMO_LAUNCHER:-}" ]; then
  export BENCH_RUNS=${1:-7}
  mode=()
  [ "${2:-}" = --database-down ] && mode=(--database-down)
  unset DISPLAY
  POSTERN_DEMO_PROBE=$here/first_page.sh exec "$here/../scripts/demo" "${mode[@]}"
fi

# Run by scripts/demo, with the demo's services up.
# shellcheck source=bench/demo_probe.sh
. "$here/demo_probe.sh"
trace=$(mktemp)
launcher_pid=''
trap '[ -z "$launcher_pid" ] || stop_launcher; rm -f "$trace"' EXIT
stop_demo_launcher
readies=() loads=()
for i in $(seq "$BENCH_RUNS"); do
  start_launcher "$trace"
  ready=$(wait_ready "$trace" 60)
  # The start page's load is asked for by the start-page timer, armed when the catalogue is in.
  load=$(awk '/^load / { print $NF; exit }' "$trace")
  # Each firing of the timer before the page is ready loads the page again.
  tries=$(awk '/^document ready / { exit } /^load / { n++ } END { print n + 0 }' "$trace")
  stop_launcher
  launcher_pid=''
  readies+=("$ready")
  loads+=("$load")
  echo "run $i: start page asked for at $load ms, ready at $ready ms ($tries loads)"
done
echo "median start to first page ready: $(printf '%s\n' "${readies[@]}" | median) ms over $BENCH_RUNS runs"
echo "median start to the start page's load: $(printf '%s\n' "${loads[@]}" | median) ms"
echo "(the load waits for the 2,000 ms start-page timer armed after the catalogue; ready includes"
echo " the 100 ms settle after document ready)"

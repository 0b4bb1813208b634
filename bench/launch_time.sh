#!/usr/bin/env bash
# How long a player waits from the start button to the game client's process when everything is
# already current, on each of the four launch paths, what the launch's fixed pauses take of it,
# and that such a launch downloads and extracts nothing it need not (launch_bench.cpp). Builds
# launch_bench in the bench build, then runs the demo (scripts/demo, under Xvfb) with it as the
# probe: the launcher in launch_bench's process uses the demo's catalogue database and demo
# operator, whose packages carry our stand-in client.
# usage: bench/launch_time.sh [RUNS=5]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [ -z "${POSTERN_DEMO_LAUNCHER:-}" ]; then
  export BENCH_RUNS=${1:-5}
  cd "$root"
  scripts/bootstrap
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target launch_bench ${POSTERN_JOBS:+-j "$POSTERN_JOBS"}
  unset DISPLAY
  POSTERN_DEMO_PROBE=$here/launch_time.sh exec scripts/demo
fi

# Run by scripts/demo, with the demo's services up.
# shellcheck source=bench/demo_probe.sh
. "$here/demo_probe.sh"
stop_demo_launcher
web_base=$(sed -n 's/^demo-operator: serving \(http:[^ ]*\) .*/\1/p' "$root/build/demo/demo-operator.log" | head -n1)
db_port=$(sed -n 's/^MARIADB_PORT=//p' "$root/build/demo/mariadb/connection.env")
if [ -z "$web_base" ] || [ -z "$db_port" ]; then
  echo "bench: the demo operator's address or the database's port is unknown" >&2
  exit 1
fi
"$root/build/bench/bench/launch_bench" "$web_base" "$db_port" "$BENCH_RUNS"

# Shared by bench/memory.sh and bench/first_page.sh, which scripts/demo runs as its probe
# (POSTERN_DEMO_PROBE): starting the demo's launcher with its trace on, waiting until its first
# page is ready, and stopping it with every process it started.

# The demo's own launcher was started without the trace; it makes way for ours.
stop_demo_launcher() {
  kill "$POSTERN_DEMO_PID" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 "$POSTERN_DEMO_PID" 2>/dev/null || return 0
    sleep 0.05
  done
  echo "bench: the demo's launcher did not stop" >&2
  return 1
}

# Every process below $1 (WebKit's web and network processes run inside its sandbox helper).
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = parent[p]; q != "" && q > 1; q = parent[q]) if (q == root) { print p; break }
      }
    }'
}

# Starts the launcher with the trace written to $1; sets launcher_pid.
start_launcher() {
  : >"$1"
  POSTERN_TRACE=1 "$POSTERN_DEMO_LAUNCHER" 2>"$1" &
  launcher_pid=$!
}

# Waits (up to $2 seconds) for the first "document ready" line in the trace file $1 and prints
# its figure, the milliseconds since the launcher's process started.
wait_ready() {
  local deadline=$((SECONDS + $2)) line
  while [ $SECONDS -lt $deadline ]; do
    line=$(grep -m1 '^document ready ' "$1" || true)
    if [ -n "$line" ]; then
      echo "${line##* }"
      return 0
    fi
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: no page became ready; trace:" >&2
  cat "$1" >&2
  return 1
}

# Stops the launcher and waits until it and its helpers are gone, so the next run starts alone.
stop_launcher() {
  local children
  children=$(descendants "$launcher_pid")
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  for _ in $(seq 200); do
    local alive=0 p
    for p in $children; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return 0
    sleep 0.05
  done
  # shellcheck disable=SC2086
  kill -9 $children 2>/dev/null || true
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[int((NR + 1) / 2)] }'
}

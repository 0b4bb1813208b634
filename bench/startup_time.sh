#!/usr/bin/env bash
# Launcher start to main window shown, under Xvfb: the median of several runs.
# usage: bench/startup_time.sh [RUNS=9]
# Needs the release launcher (cmake --build --preset release) and the X11 helper of the tests
# (cmake --build --preset test --target postern-xwin).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
launcher=build/release/apps/postern/postern
tool=build/release/tools/postern-tool/postern-tool
xwin=build/test/tests/e2e/postern-xwin
for f in "$launcher" "$tool" "$xwin"; do
  [ -x "$f" ] || { echo "missing $f (see the usage above)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1366x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export HOME=$work/home
mkdir -p "$HOME"

"$tool" record append 1 1 StartBench "$launcher" "$work/postern"
touch "$work/webview.stamp"

times=()
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  "$work/postern" &
  pid=$!
  "$xwin" wait StartBench 30
  end=$(date +%s%N)
  "$xwin" close StartBench
  wait $pid || true
  times+=($(( (end - start) / 1000000 )))
  echo "run $i: ${times[-1]} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median start to main window: ${sorted[$(( runs / 2 ))]} ms over $runs runs"

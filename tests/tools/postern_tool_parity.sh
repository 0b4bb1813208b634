#!/usr/bin/env bash
# postern-tool.exe under Wine writes the same bytes as the Linux tool on the same inputs: branded
# launcher copies, their records shown, server list pages, documents, JSON and TCP frames.
#   postern_tool_parity.sh LINUX_TOOL WORK_FOLDER EMULATOR... WINDOWS_TOOL
set -euo pipefail
linux_tool=$1
work=$2
shift 2
windows=("$@")  # the emulator's words, then the Windows tool

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The Windows tool gets its arguments from Wine in UTF-16, read from this locale's UTF-8.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# A server list as an operator writes it: GBK, CR LF, names in Chinese.
printf '[Setup]\r\n客户服务=http://kf.example/\r\n刷新速度=60\r\nKey=k1\r\n[Upgrade]\r\n1=3 Data\\ 传奇.wil 22 http://u/wil\r\n[Servers]\r\n1,2=东区|东一|主|10.0.0.1|7000|0\r\n3=东区|东二|主|10.0.0.2|7001|0|10.0.0.3|7002|备注\r\n[expand]\r\n东区=1\r\n' |
  iconv -f UTF-8 -t GBK >list.txt
head -c 4096 /dev/urandom >launcher.bin

failures=0
run_both() { # NAME ARGS... (the tool's arguments; {} stands for the side's own output name)
  local name=$1
  shift
  local side args
  for side in linux windows; do
    args=("${@//\{\}/$name.$side}")
    if [ $side = linux ]; then
      "$linux_tool" "${args[@]}" >"$name.$side.out" 2>"$name.$side.err" || echo "exit $?" >>"$name.$side.out"
    else
      "${windows[@]}" "${args[@]}" >"$name.$side.out" 2>"$name.$side.err" || echo "exit $?" >>"$name.$side.out"
    fi
  done
  for kind in out file; do
    local a=$name.linux b=$name.windows
    [ $kind = out ] && { a=$a.out; b=$b.out; }
    [ -e "$a" ] || [ -e "$b" ] || continue
    if ! cmp -s "$a" "$b"; then
      echo "DIFFERS: $name ($kind): $*" >&2
      cmp "$a" "$b" >&2 || true
      failures=$((failures + 1))
    fi
  done
}

run_both record-append record append 7 12 '热血传奇' launcher.bin {}
run_both record-show record show record-append.linux
run_both record-refused record append 7 12 'a|b' launcher.bin {}
run_both wrap serverlist wrap list.txt {}
run_both wrap-plain serverlist wrap --plain list.txt {}
run_both unwrap serverlist unwrap wrap.linux {}
run_both show serverlist show wrap.linux
run_both show-chosen serverlist show --chosen wrap-plain.linux
run_both show-unwrapped serverlist show list.txt
run_both frame serverlist frame list.txt {}
run_both unwrap-frame serverlist unwrap frame.linux {}
run_both missing serverlist show no-such-file

# Guard against a comparison of two empty results: the branded copy and the page were written.
for made in record-append.linux wrap.linux frame.linux; do
  [ -s "$made" ] || { echo "MISSING: $made" >&2; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] && echo "postern-tool.exe matches the Linux tool"
exit $failures

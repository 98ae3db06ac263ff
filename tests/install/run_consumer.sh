#!/usr/bin/env bash
# Builds one consumer of the installed tree and runs it.
#   run_consumer.sh find-package|pkg-config PREFIX WORK SOURCE
#     a C++ program (consumer/consumer.cpp) against the installed emulated phone
#   run_consumer.sh client PREFIX WORK
#     the installed client, which starts the installed emulated phone beside it
#   run_consumer.sh csharp PREFIX WORK SOURCE MCS
#     a C# program compiled against the installed assembly, run under Mono
set -euo pipefail
mode=$1 prefix=$2 work=$3 source=${4:-}
rm -rf "$work"
mkdir -p "$work"
export TMPDIR=$work
libdir=$prefix/lib

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_line <file> <line>: the output holds this exact line.
expect_line() {
  grep -qxF "$2" "$1" || fail "no line '$2' in the output:"$'\n'"$(cat "$1")"
}

if [ "$mode" = csharp ]; then
  "$5" -nologo -warnaserror+ -out:"$work/Consumer.exe" -r:"$libdir/veltramonic/Veltramonic.Swig.dll" \
    "$source/Consumer.cs"
  MONO_PATH=$libdir/veltramonic mono "$work/Consumer.exe" >"$work/out.txt" 2>&1 || true
  expect_line "$work/out.txt" "csharp consumer: ok"
  exit 0
fi

if [ "$mode" = client ]; then
  "$prefix/bin/veltramonic" conversations >"$work/out.txt" 2>&1 || fail "the client: $(cat "$work/out.txt")"
  expect_line "$work/out.txt" "6 conversations"
  exit 0
fi

case $mode in
find-package)
  cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" ||
    fail "configure: $(cat "$work/cmake.log")"
  cmake --build "$work/build" >"$work/build.log" || fail "build: $(cat "$work/build.log")"
  program=$work/build/consumer
  ;;
pkg-config)
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs veltramonic-core)
  # shellcheck disable=SC2086 # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror "$source/consumer.cpp" $flags -Wl,-rpath,"$libdir" \
    -o "$work/consumer"
  program=$work/consumer
  ;;
*) fail "unknown mode $mode" ;;
esac

# The installed emulated phone, its control channel on a pipe; it ends when the pipe closes.
coproc PHONE { exec "$prefix/bin/veltramonic-phone" --peer-map "$work/peers.map" --seed 5; }
phone_pid=$PHONE_PID
read -r -t 20 ready <&"${PHONE[0]}" || fail "the installed phone wrote no ready line"
[[ $ready == ready* ]] || fail "the phone wrote: $ready"
VELTRAMONIC_PEER_MAP=$work/peers.map "$program" >"$work/out.txt" 2>&1 || status=$?
exec {PHONE[1]}>&-
wait "$phone_pid" || true
[ "${status:-0}" -eq 0 ] || fail "the consumer exited with ${status}: $(cat "$work/out.txt")"
expect_line "$work/out.txt" "conversations: 6"
expect_line "$work/out.txt" "first conversation, newest message: has text"
expect_line "$work/out.txt" "unknown handle: RequestFailure"
expect_line "$work/out.txt" "contacts: 41"
expect_line "$work/out.txt" "log: consumer_tarnwell.uwp.log"

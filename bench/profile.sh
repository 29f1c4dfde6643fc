#!/usr/bin/env bash
# Profiles the service under one load scenario of bench/run.sh.
#
# Usage: bench/profile.sh SCENARIO [perf|callgrind]   (SCENARIO: list100, list10k, preflight,
#        create, modify, delete)
#   perf       samples every thread (cpu-clock, DWARF call graphs) during a 10 s wrk run and
#              prints the top symbols, self and inclusive (default).
#   callgrind  runs the service under valgrind's callgrind during a short single-connection
#              run and prints instructions per request and the top functions.
# Settings (environment): DURATION (s), CONNS (wrk connections), KEEP=1 (keep the data).
#
# Builds RelWithDebInfo with frame pointers into build/bench-prof; runs in a private network
# namespace like run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-prof"
scenario=${1:?usage: bench/profile.sh SCENARIO [perf|callgrind]}
tool=${2:-perf}

if [ -z "${QUORVANE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/install-deps" wrk linux-perf valgrind util-linux iproute2 curl
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" -DQUORVANE_TESTS=OFF >/dev/null
  ninja -C "$build" quorvane >/dev/null
  exec unshare --net env QUORVANE_BENCH_INSIDE=1 "$0" "$@"
fi
ip link set lo up
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"

URL="http://127.0.0.1:8081/api/user"
case $scenario in
  list10k) rows=10000 ;;
  *) rows=100 ;;
esac
case $scenario in
  list100 | list10k) script=list.lua ;;
  *) script=$scenario.lua ;;
esac
case $scenario in
  list100 | preflight) conns=${CONNS:-64} ;;
  *) conns=${CONNS:-16} ;;
esac

threads=$((conns < 8 ? conns : 8))  # wrk needs a connection per thread
work=$(mktemp -d /tmp/quorvane-profile.XXXXXX)
pid=""
cleanup() {
  stop_process "$pid"
  [ "${KEEP:-0}" = 1 ] && echo "# data kept in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

"$root/bench/provision.sh" "$work/quorvane.db" "$rows"


if [ "$tool" = perf ]; then
  duration=${DURATION:-10}
  (cd "$work" && exec "$build/quorvane" >"$work/service.log" 2>&1) &
  pid=$!
  wait_answering "$URL" 60
  wrk -t"$threads" -c"$conns" -d2s -s "$root/bench/wrk/$script" "$URL" >/dev/null
  perf record -q -e cpu-clock -F 1999 --call-graph dwarf,16384 -p "$pid" -o "$work/perf.data" \
    -- sleep "$duration" 2>/dev/null &
  perf_pid=$!
  wrk -t"$threads" -c"$conns" -d"${duration}s" --latency -s "$root/bench/wrk/$script" "$URL" |
    grep -E "Requests/sec|50%|99%"
  wait "$perf_pid" || true
  echo
  echo "Self time by symbol (top 40):"
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio -g none \
    --percent-limit 0.5 2>/dev/null | grep -v "^#" | grep -v "^$" | cut -c1-150 | sed "s/ *$//" | head -40
  echo
  echo "Inclusive time by symbol (top 60):"
  perf report -i "$work/perf.data" --children --sort symbol --stdio -g none \
    --percent-limit 2 2>/dev/null | grep -v "^#" | grep -v "^$" | cut -c1-150 | sed "s/ *$//" | head -60
else
  duration=${DURATION:-20}
  (cd "$work" && exec valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$build/quorvane" >"$work/service.log" 2>&1) &
  pid=$!
  wait_answering "$URL" 60
  # Start counting once the service is up: requests of the run only.
  callgrind_control -z "$pid" >/dev/null 2>&1 || true
  requests=$(wrk -t1 -c"${CONNS:-1}" -d"${duration}s" -s "$root/bench/wrk/$script" "$URL" |
    awk '/requests in/ { print $1 }')
  stop_process "$pid"
  pid=""
  total=$(callgrind_annotate "$work/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  echo "requests: $requests; instructions: $total; per request: $((total / (requests > 0 ? requests : 1)))"
  echo
  # Thread entry points show up with their whole cost in the self view too: left out.
  roots='clone|start_thread|posix_thread|thread_pool.ipp|libc-start|libc_start_call_main|below main|0x0000|Server::serve|main.cpp:main|_State_impl'
  echo "Self instructions by function (top 40):"
  callgrind_annotate --inclusive=no --threshold=100 --auto=no "$work/callgrind.out" 2>/dev/null |
    sed -n '/file:function/,$p' | grep -Ev "$roots" | grep -E '^ *[0-9]' | cut -c1-170 | head -40
  echo
  echo "Inclusive instructions by function (top 60):"
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/callgrind.out" 2>/dev/null |
    sed -n '/file:function/,$p' | grep -Ev "$roots" | grep -E '^ *[0-9]' | cut -c1-170 | head -60
fi

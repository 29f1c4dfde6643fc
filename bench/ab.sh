#!/usr/bin/env bash
# A/B of two service binaries under one load, in turns (A B A B ...), for changes whose gain is
# smaller than the noise between whole benchmark runs.
#
# Usage: bench/ab.sh BINARY_A BINARY_B ROWS WRK_SCRIPT CONNS [SECONDS] [TURNS]
#   e.g. bench/ab.sh /tmp/quorvane-before build/bench/quorvane 100 list.lua 64 4 2
# JOURNAL=delete provisions the database with a rollback journal (default: WAL).
# Each turn: a fresh copy of the provisioned database, the binary started in it, a 2 s warm-up,
# then wrk -t12 for SECONDS (default 4). Prints per turn: req/s, p99, the service's CPU time per
# request (user + system, from /proc; comparable when other tenants steal time), and the cores
# busy, idle and stolen on the machine meanwhile. Runs in a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QUORVANE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/install-deps" wrk util-linux iproute2 curl sqlite3 bc
  exec unshare --net env QUORVANE_BENCH_INSIDE=1 "$0" "$@"
fi
ip link set lo up
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"

a=$(realpath "${1:?usage: bench/ab.sh BINARY_A BINARY_B ROWS WRK_SCRIPT CONNS [SECONDS] [TURNS]}")
b=$(realpath "${2:?}")
rows=${3:?}
script=$root/bench/wrk/${4:?}
conns=${5:?}
seconds=${6:-4}
turns=${7:-2}
url=http://127.0.0.1:8081/api/user
ticks=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/quorvane-ab.XXXXXX)
pid=""
cleanup() {
  stop_process "$pid"
  rm -rf "$work"
}
trap cleanup EXIT
"$root/bench/provision.sh" "$work/template.db" "$rows" "${JOURNAL:-wal}" >/dev/null
threads=$((conns < 12 ? conns : 12))

# Machine-wide CPU ticks: busy (all but idle and steal), idle, steal.
machine() { awk '/^cpu / { print $2 + $3 + $4 + $6 + $7 + $8, $5, $9 }' /proc/stat; }

turn() {
  local label=$1 binary=$2 dir t0 t1 m0 m1 out rps p99
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$work/template.db" "$dir/quorvane.db"
  (cd "$dir" && exec "$binary" >/dev/null 2>&1) &
  pid=$!
  wait_answering "$url" 10
  wrk -t"$threads" -c"$conns" -d2s -s "$script" "$url" >/dev/null
  t0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  m0=$(machine)
  out=$(wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -s "$script" "$url")
  t1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  m1=$(machine)
  rps=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
  p99=$(echo "$out" | awk '$1 == "99%" { print $2 }')
  echo "$m0 $m1" | awk -v l="$label" -v r="$rps" -v p="$p99" -v t="$((t1 - t0))" -v s="$seconds" \
    -v hz="$ticks" '{ printf "%s req/s=%s p99=%s service_us_per_request=%.1f busy_cores=%.2f idle_cores=%.2f steal_cores=%.2f\n",
      l, r, p, t / hz * 1e6 / (r * s), ($4 - $1) / hz / s, ($5 - $2) / hz / s, ($6 - $3) / hz / s }'
  stop_process "$pid"
  pid=""
  rm -rf "$dir"
}

for _ in $(seq "$turns"); do
  turn A "$a"
  turn B "$b"
done

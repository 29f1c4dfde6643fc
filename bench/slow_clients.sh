#!/usr/bin/env bash
# Slow clients against other clients: the preflight's latency on 16 connections, alone and while
# COUNT connections (default 5000) each send a request head one byte a second. Prints both and
# their ratio. Runs in a private network namespace (as root), on the binary given or
# build/bench/quorvane.
# Usage: bench/slow_clients.sh [binary] [count]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/bench/quorvane}")
count=${2:-5000}
"$root/scripts/install-deps" wrk python3
if [ "${QUORVANE_IN_NETNS:-0}" != 1 ]; then
  exec unshare --net env QUORVANE_IN_NETNS=1 "$0" "$binary" "$count"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill "$pid" "$slow" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
"$binary" >/dev/null &
pid=$!
sleep 0.5
lua=$work/options.lua
echo 'wrk.method = "OPTIONS"' >"$lua"
measure() {
  wrk -t4 -c16 -d10s --latency -s "$lua" http://127.0.0.1:8081/api/user |
    awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print rps, p50, p99}'
}
read -r rps0 p500 p990 < <(measure)
python3 "$root/bench/slow_clients.py" "$count" 25 &
slow=$!
sleep 8  # all opened and trickling
read -r rps1 p501 p991 < <(measure)
wait "$slow" || true
rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
echo "alone:            $rps0 req/s, p50 $p500, p99 $p990"
echo "beside $count slow: $rps1 req/s, p50 $p501, p99 $p991 (service peak RSS ${rss} KiB)"
awk -v a="$rps0" -v b="$rps1" 'BEGIN {printf "throughput ratio (beside / alone): %.2f\n", b / a}'

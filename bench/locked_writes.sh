#!/usr/bin/env bash
# Writes waiting for a lock that another process holds: for 200 and 2000 concurrent creates,
# the lock held throughout and released after 3 s, the answers and their times (see
# locked_writes.py). Runs in a private network namespace (as root), on the binary given or
# build/bench/quorvane.
# Usage: bench/locked_writes.sh [binary] [counts]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/bench/quorvane}")
counts=${2:-"200 2000"}
"$root/scripts/install-deps" python3 sqlite3 curl
if [ "${QUORVANE_IN_NETNS:-0}" != 1 ]; then
  exec unshare --net env QUORVANE_IN_NETNS=1 "$0" "$binary" "$counts"
fi
ip link set lo up
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
pid=""
trap 'stop_process "$pid"; rm -rf "$work"' EXIT
for count in $counts; do
  for release in never 3; do
    rm -f "$work"/quorvane.db*
    "$root/bench/provision.sh" "$work/quorvane.db" 100 >/dev/null
    (cd "$work" && exec "$binary" >/dev/null 2>&1) &
    pid=$!
    wait_answering http://127.0.0.1:8081/api/user 10
    curl -s -o /dev/null http://127.0.0.1:8081/api/user
    echo "== $count writes, lock released after: $release"
    python3 "$root/bench/locked_writes.py" "$work/quorvane.db" "$count" "$release"
    stop_process "$pid"
    pid=""
  done
done

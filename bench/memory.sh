#!/usr/bin/env bash
# Memory under large bodies and stalled heads: bench/memory.py against the binary given (default
# build/bench/quorvane), in a private network namespace (as root). Settings (environment):
# FRESH=1 (each request of a sequence on a connection of its own), STALLED (stalled heads, 1000).
# Usage: bench/memory.sh [binary] [shape ...]   (shapes: see memory.py; "none": stalled heads only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/bench/quorvane}")
shift || true
if [ -z "${QUORVANE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/install-deps" python3 util-linux iproute2
  if [ "$(id -u)" -ne 0 ]; then
    echo "memory.sh: needs root (network namespace)" >&2
    exit 1
  fi
  exec unshare --net env QUORVANE_BENCH_INSIDE=1 "$0" "$binary" "$@"
fi
ip link set lo up
ulimit -n "$(ulimit -Hn)"
exec python3 "$root/bench/memory.py" "$binary" "$root/schema.sql" "$@"

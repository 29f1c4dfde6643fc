# Helpers shared by the benchmark scripts; sourced, not run.

# Waits until something answers an OPTIONS request at URL $1, for at most $2 seconds (default 30).
wait_answering() {
  local url=$1 tries=$((${2:-30} * 10))
  for _ in $(seq "$tries"); do
    curl -s -o /dev/null -X OPTIONS "$url" && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing answers at $url" >&2
  return 1
}

# Stops process $1 and waits for it if it is a child; nothing when $1 is empty or has ended.
stop_process() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

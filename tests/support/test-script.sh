# shellcheck shell=bash
# Sourced by the test scripts of the packages (tests/package, tests/gateway): how they fail and
# name their steps, how they stop the processes they started, and lintian's verdict on a package.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

# Ends each process whose pid is given and waits for it; one already gone is no fault.
stop_processes() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Fails unless lintian finds neither an error nor a warning in the package $1, showing its report
# (kept in the file $2). Info and pedantic tags are advice.
lintian_clean() {
  local status=0
  lintian --fail-on error,warning "$1" >"$2" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q '^[EW]: ' "$2"; then
    cat "$2" >&2
    fail "lintian reports errors or warnings"
  fi
}

# Sourced by the test scripts that listen on fixed ports (8081 above all): `own_network "$@"`
# runs the rest of the calling script again in a network namespace of its own, with loopback
# alone, when QUORVANE_OWN_NETWORK=1. ctest sets it where the build found that it can make one
# (as root), and then lets those tests run beside the others instead of one at a time. Call it
# after whatever needs the machine's network (packages, npm).
own_network() {
  [ "${QUORVANE_OWN_NETWORK:-0}" = 1 ] || return 0
  [ -z "${QUORVANE_IN_OWN_NETWORK:-}" ] || return 0
  command -v ip >/dev/null || {
    echo "FAIL: ip (iproute2) is missing: a network namespace cannot be set up" >&2
    exit 1
  }
  exec env QUORVANE_IN_OWN_NETWORK=1 unshare --net -- \
    bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
}

#!/usr/bin/env bash
# The page server of the run command (scripts/serve-page), on an ephemeral port of 127.0.0.1:
# it serves the page's files, lists no folder, follows no symbolic link out of its folder (one
# to the database is the case that matters), and started as root through sudo it serves as the
# user who ran sudo.
# Usage: tests/scripts/serve-page.sh <source-dir>
set -euo pipefail

source=$(cd "${1:?source directory}" && pwd)
tmp=$(mktemp -d)
chmod 0755 "$tmp"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts the server on the given folder, with the environment given before it; sets $base.
start() {
  local folder=$1
  shift
  : >"$tmp/server.log"
  env "$@" "$source/scripts/serve-page" 0 "$folder" 2>"$tmp/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    base=$(sed -n '1s|^serving .* at \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' "$tmp/server.log")
    [ -n "$base" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.log" >&2; fail "the server exited"; }
    sleep 0.1
  done
  fail "the server did not start within 10 s"
}
stop() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
code() { curl -sS --max-time 10 -o "$tmp/body" -w '%{http_code}' "$base$1"; }

web=$tmp/web
cp -r "$source/web" "$web"
chmod -R a+rX "$web"
echo secret-rows >"$tmp/quorvane.db"
mkdir "$web/empty"
ln -s "$tmp/quorvane.db" "$web/db"
ln -s "$tmp" "$web/up"
ln -s index.html "$web/inside.html"

start "$web"
[ "$(code /)" = 200 ] && cmp -s "$tmp/body" "$web/index.html" || fail "/ is not the page"
[ "$(code /js/app.js)" = 200 ] && cmp -s "$tmp/body" "$web/js/app.js" || fail "/js/app.js"
[ "$(code /inside.html)" = 200 ] || fail "a link inside the folder is not served"
for path in /js/ /empty/ /db /up/quorvane.db /up/ /../quorvane.db /%2e%2e/quorvane.db; do
  status=$(code "$path")
  [ "$status" = 404 ] || fail "$path answers $status"
  ! grep -q 'secret-rows\|Directory listing\|app\.js' "$tmp/body" || fail "$path gave away: $(cat "$tmp/body")"
done
stop

if [ "$(id -u)" -eq 0 ]; then
  # As sudo leaves it: root, with the caller's ids in SUDO_UID and SUDO_GID.
  start "$web" SUDO_UID=65534 SUDO_GID=65534
  [ "$(code /)" = 200 ] || fail "the page is not served after leaving root"
  ids=$(awk '/^Uid:|^Gid:/ { print $2, $3, $4, $5 }' "/proc/$server_pid/status" | tr '\n' ' ')
  [ "$ids" = "65534 65534 65534 65534 65534 65534 65534 65534 " ] || fail "the server runs with ids: $ids"
  [ "$(awk '/^Groups:/ { print $2 }' "/proc/$server_pid/status")" = "" ] || fail "supplementary groups kept"
  stop
fi

echo "serve-page test passed"

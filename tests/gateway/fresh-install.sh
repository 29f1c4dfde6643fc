#!/usr/bin/env bash
# Installs quorvane and quorvane-gateway on a fresh Debian 12 root, as an administrator would, and
# checks that the gateway answers there: the site enabled, the login file and the certificate made
# by the installation, nginx -t clean, a first login, the page and /api/user over HTTPS, and the
# site disabled again on removal. Meant for a throwaway root (it installs packages and uses ports
# 80, 443 and 8081 of its network), from the project's root:
#   ../shared/tools/fresh-debian <checkout> tests/gateway/fresh-install.sh
# No init system runs in such a root: the maintainer scripts start nothing (policy-rc.d), so the
# service and nginx are started by hand, as their units would.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

service_pid=""
cleanup() {
  nginx -s stop 2>/dev/null || true
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

step "build the packages"
mapfile -t debs < <(scripts/package)
[ ${#debs[@]} -eq 2 ] || fail "scripts/package printed: ${debs[*]}"

step "install them"
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod +x /usr/sbin/policy-rc.d
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/tmp/install.log 2>&1 ||
  { tail -n 30 /tmp/install.log >&2; fail "apt-get install"; }
[ "$(readlink /etc/nginx/sites-enabled/quorvane)" = /etc/nginx/sites-available/quorvane ] ||
  fail "the site is not enabled"
[ "$(stat -c '%U:%G %a' /etc/quorvane/users)" = "root:www-data 640" ] ||
  fail "/etc/quorvane/users: $(stat -c '%U:%G %a' /etc/quorvane/users)"
[ -s /etc/ssl/certs/ssl-cert-snakeoil.pem ] || fail "no snakeoil certificate"
nginx -t 2>/tmp/nginx-t.log || { cat /tmp/nginx-t.log >&2; fail "nginx -t"; }

step "first login"
printf '%s\n' 'first login pw' | quorvane-user add alice
[ "$(quorvane-user list)" = alice ] || fail "quorvane-user list: $(quorvane-user list)"

step "start the service and nginx"
install -d -m 0700 /var/lib/quorvane
(cd /var/lib/quorvane && /usr/libexec/quorvane/provision quorvane.db /usr/share/quorvane/schema.sql &&
  exec /usr/bin/quorvane) >/tmp/service.log 2>&1 &
service_pid=$!
nginx
for _ in $(seq 100); do
  curl -sk -o /dev/null https://127.0.0.1/ && curl -s -o /dev/null -X OPTIONS http://127.0.0.1:8081/api/user &&
    break
  sleep 0.1
done

step "the gateway answers"
c() { curl -sS -k --max-time 10 "$@"; }
login=(-u 'alice:first login pw')
[ "$(c -o /dev/null -w '%{http_code}' https://127.0.0.1/)" = 401 ] || fail "no 401 without a login"
[ "$(c -o /dev/null -w '%{http_code}' "${login[@]}" https://127.0.0.1/)" = 200 ] || fail "the page"
c "${login[@]}" https://127.0.0.1/ | cmp -s - /usr/share/quorvane/web/index.html || fail "index.html"
[ "$(c "${login[@]}" -X POST -H 'Content-Type: application/json' \
  -d '{"basic_tool_type":"t","basic_tool_id":"1","platform_name":"p","danger_level":"1","user_name":"u","user_password":"pw","remark":""}' \
  https://127.0.0.1/api/user)" = OK ] || fail "a write through the gateway"
c "${login[@]}" https://127.0.0.1/api/user | grep -q '"user_name":"u"' || fail "the list through the gateway"
[ "$(c -o /dev/null -w '%{http_code}' "${login[@]}" -X POST -H 'Origin: https://evil.example' \
  https://127.0.0.1/api/user)" = 403 ] || fail "a foreign origin's write is not 403"
[ "$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1/)" = 301 ] ||
  fail "port 80 does not redirect"
grep -q 'user="alice" method=POST status=200' /var/log/nginx/quorvane-writes.log || fail "no write log"
! grep -q 'first login pw' /var/log/nginx/quorvane-*.log || fail "a password in the logs"

step "remove the gateway"
nginx -s stop
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quorvane-gateway >/tmp/remove.log 2>&1 ||
  { tail -n 30 /tmp/remove.log >&2; fail "apt-get remove"; }
[ ! -e /etc/nginx/sites-enabled/quorvane ] || fail "the site is still enabled"
[ ! -e /lib/systemd/system/quorvane.service.d/gateway.conf ] || fail "the drop-in is still there"
nginx -t 2>/dev/null || fail "nginx -t after the removal"

echo "fresh install of the gateway passed"

#!/usr/bin/env bash
# Builds quorvane-gateway (scripts/package ... gateway), unpacks it into a scratch folder and runs
# its nginx site with Debian's nginx on loopback addresses, in front of the real service:
#   - lintian reports no error and no warning; its files, maintainer scripts and dependencies;
#   - the drop-in passes systemd-analyze verify beside the service's unit (and is read by it);
#   - nginx -t passes on the installed site and snippets;
#   - TLS 1.2 or later only, the snakeoil certificate by default, port 80 redirects;
#   - no login: 401 and nothing stored; failed logins are logged and slowed down (429);
#   - a write from a foreign Origin: 403 and nothing stored; the service's cross-origin fields
#     do not pass; the page's folder is served without listings or symbolic links out of it;
#   - the security header fields on every answer; quorvane-user manages the logins;
#   - Chromium logs in through the gateway, adds, edits and deletes a record, with no CSP error
#     (tests/gateway/page.test.mjs);
#   - the write log names the login and holds no password; one's own certificate is served once
#     named in the certificate snippet.
# The site's ports 443 and 80 become 127.0.0.1:8443 and 127.0.0.1:8080; the service uses 8081.
# Usage: tests/gateway/run.sh <source-dir> <service-binary>
# Run it in a network namespace of its own; it fails at once when something listens on its ports.
set -euo pipefail

source=$(cd "${1:?source directory}" && pwd)
binary=$(realpath "${2:?service binary}")
https=https://127.0.0.1:8443
api=$https/api/user

# shellcheck source=tests/support/test-script.sh
. "$source/tests/support/test-script.sh"

"$source/scripts/install-deps" debhelper lintian nginx ssl-cert openssl chromium
if ! command -v npm >/dev/null; then "$source/scripts/install-deps" nodejs npm; fi
for tool in dpkg-buildpackage lintian dpkg-deb nginx openssl make-ssl-cert sqlite3 curl \
  systemd-analyze chromium node npm; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
[ -x "$binary" ] || fail "no service binary at $binary"
browser=yes
[ "${QUORVANE_SKIP_WEB:-0}" = 1 ] && browser=no
# The browser tests' own packages (tests/web).
if [ $browser = yes ]; then
  "$source/scripts/web-packages" || fail "the browser tests' packages could not be installed"
fi
# shellcheck source=tests/support/own-network.sh
. "$source/tests/support/own-network.sh"
own_network "$@"

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for port in 8081 8443 8080; do
  port_open "$port" && fail "port $port is busy: run this test in a network namespace of its own"
done

tmp=$(mktemp -d)
# nginx's workers (www-data) read the site's files, the page and the logins from here.
chmod 0755 "$tmp"
service_pid=""
nginx_pid=""
cleanup() {
  # shellcheck disable=SC2086 # a pid not yet set is no word
  stop_processes $nginx_pid $service_pid
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
step "package"
"$source/scripts/package" "$tmp/package" gateway >"$tmp/package.out" || fail "scripts/package failed"
deb=$(cat "$tmp/package.out")
[[ "$deb" == "$tmp"/package/out/quorvane-gateway_*_all.deb ]] && [ -f "$deb" ] ||
  fail "scripts/package printed: $deb"

step "lintian"
lintian_clean "$deb" "$tmp/lintian.log"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in 'quorvane (>= ' nginx ssl-cert openssl; do
  [[ ", $depends" == *", $dep"* ]] || fail "Depends lacks '$dep': $depends"
done

root=$tmp/root
dpkg -x "$deb" "$root"
same() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }
gateway=$source/packaging/gateway
same "$gateway/nginx/quorvane" "$root/etc/nginx/sites-available/quorvane"
same "$gateway/nginx/quorvane-certificate.conf" "$root/etc/nginx/snippets/quorvane-certificate.conf"
same "$gateway/nginx/quorvane-headers.conf" "$root/etc/nginx/snippets/quorvane-headers.conf"
same "$gateway/quorvane-user" "$root/usr/sbin/quorvane-user"
same "$gateway/gateway.conf" "$root/lib/systemd/system/quorvane.service.d/gateway.conf"
[ -x "$root/usr/sbin/quorvane-user" ] || fail "quorvane-user is not executable"
zcat "$root/usr/share/man/man8/quorvane-user.8.gz" >"$tmp/quorvane-user.8" ||
  fail "no manual page quorvane-user(8)"
same "$source/docs/quorvane-user.8" "$tmp/quorvane-user.8"
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles >"$tmp/conffiles"
for conffile in /etc/nginx/sites-available/quorvane /etc/nginx/snippets/quorvane-certificate.conf \
  /etc/nginx/snippets/quorvane-headers.conf; do
  grep -qxF "$conffile" "$tmp/conffiles" || fail "$conffile is not a conffile"
done
# The default certificate is the machine's self-signed one.
grep -qx 'ssl_certificate     /etc/ssl/certs/ssl-cert-snakeoil.pem;' \
  "$root/etc/nginx/snippets/quorvane-certificate.conf" &&
  grep -qx 'ssl_certificate_key /etc/ssl/private/ssl-cert-snakeoil.key;' \
    "$root/etc/nginx/snippets/quorvane-certificate.conf" ||
  fail "the certificate snippet does not name the snakeoil certificate"

dpkg-deb -e "$deb" "$tmp/control"
for script in postinst postrm; do
  [ -x "$tmp/control/$script" ] || fail "maintainer script $script missing or not executable"
  sh -n "$tmp/control/$script" || fail "maintainer script $script does not parse"
done
grep -q 'ln -s "$site" "$link"' "$tmp/control/postinst" || fail "postinst does not enable the site"
grep -q 'rm -f "$link"' "$tmp/control/postrm" || fail "postrm does not disable the site"
grep -q 'deb-systemd-invoke restart quorvane.service' "$tmp/control/postinst" ||
  fail "postinst does not restart the service under the drop-in"

# ---------------------------------------------------------------------------------------------
step "drop-in"
# Beside the service's unit as the quorvane package installs it, its commands pointing at the
# tree so that systemd-analyze finds them.
mkdir -p "$tmp/unit/quorvane.service.d" "$tmp/man/man8"
cp "$source/docs/quorvane.8" "$tmp/man/man8/"
sed -e "s|/usr/bin/quorvane|$binary|" -e "s|/usr/libexec/quorvane/provision|$source/scripts/provision|" \
  -e "s|/usr/share/quorvane/schema.sql|$source/schema.sql|" "$source/packaging/quorvane.service" \
  >"$tmp/unit/quorvane.service"
dropin=$tmp/unit/quorvane.service.d/gateway.conf
verify() { MANPATH=$tmp/man systemd-analyze verify "$tmp/unit/quorvane.service" >"$tmp/verify.log" 2>&1; }
cp "$root/lib/systemd/system/quorvane.service.d/gateway.conf" "$dropin"
if ! verify || grep -q 'quorvane\|gateway' "$tmp/verify.log"; then
  cat "$tmp/verify.log" >&2
  fail "systemd-analyze verify with the drop-in"
fi
# The drop-in is read: a broken copy of it is reported.
sed 's/^IPAddressAllow=.*/IPAddressAllow=not-an-address/' "$root/lib/systemd/system/quorvane.service.d/gateway.conf" >"$dropin"
verify || true
grep -q 'gateway.conf.*not-an-address' "$tmp/verify.log" || fail "systemd-analyze does not read the drop-in"
grep -qx 'IPAddressDeny=any' "$root/lib/systemd/system/quorvane.service.d/gateway.conf" &&
  grep -qx 'IPAddressAllow=localhost' "$root/lib/systemd/system/quorvane.service.d/gateway.conf" ||
  fail "the drop-in does not keep port 8081 to local clients"

# ---------------------------------------------------------------------------------------------
step "nginx -t"
# The machine's default certificate, as ssl-cert's and the package's postinst make it.
if [ ! -e /etc/ssl/certs/ssl-cert-snakeoil.pem ] || [ ! -e /etc/ssl/private/ssl-cert-snakeoil.key ]; then
  make-ssl-cert generate-default-snakeoil
fi
mkdir -p "$tmp/nginx/sites-enabled" "$tmp/log" "$tmp/etc"
user=""
[ "$(id -u)" -eq 0 ] && user="user www-data;"
sed -e "s|@DIR@|$tmp|g" -e "s|@USER@|$user|" "$source/tests/gateway/nginx.conf.in" >"$tmp/nginx/nginx.conf"
# The page as the quorvane package installs it; a copy, so that a link can be put into it.
cp -r "$source/web" "$tmp/web"
chmod -R a+rX "$tmp/web"
users=$tmp/etc/users
# The site as installed, on the test's ports and in the test's folder.
sed -e 's|^\( *\)listen 443 ssl http2;|\1listen 127.0.0.1:8443 ssl http2;|' \
  -e 's|^\( *\)listen 80;|\1listen 127.0.0.1:8080;|' -e '/listen \[::\]/d' \
  -e "s|/etc/nginx/snippets/|$root/etc/nginx/snippets/|" -e "s|/etc/quorvane/users|$users|" \
  -e "s|/usr/share/quorvane/web|$tmp/web|" -e "s|/var/log/nginx/|$tmp/log/|" \
  "$root/etc/nginx/sites-available/quorvane" >"$tmp/nginx/sites-enabled/quorvane"
[ "$(grep -c '^ *listen ' "$tmp/nginx/sites-enabled/quorvane")" = 2 ] &&
  [ "$(grep -c '^ *listen 127\.0\.0\.1:\(8443 ssl\|8080;\)' "$tmp/nginx/sites-enabled/quorvane")" = 2 ] ||
  fail "the site's listen lines are not as expected"
ngx() { nginx -e "$tmp/log/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" "$@"; }
ngx -t >"$tmp/nginx-t.log" 2>&1 || { cat "$tmp/nginx-t.log" >&2; fail "nginx -t"; }
grep -q 'test is successful' "$tmp/nginx-t.log" || fail "nginx -t: $(cat "$tmp/nginx-t.log")"

# ---------------------------------------------------------------------------------------------
step "logins"
user_cmd() { QUORVANE_USERS=$users "$root/usr/sbin/quorvane-user" "$@"; }
password='c0rrect horse:battery'
install -d -m 0755 "$tmp/etc"
printf '%s\n' "$password" | user_cmd add alice >/dev/null || fail "quorvane-user add alice"
printf 'other\n' | user_cmd add bob >/dev/null || fail "quorvane-user add bob"
[ "$(user_cmd list)" = "$(printf 'alice\nbob')" ] || fail "quorvane-user list: $(user_cmd list)"
user_cmd remove bob >/dev/null || fail "quorvane-user remove bob"
[ "$(user_cmd list)" = alice ] || fail "after remove: $(user_cmd list)"
grep -q '^alice:\$6\$' "$users" || fail "not a SHA-512 crypt hash: $(cat "$users")"
! grep -qF "$password" "$users" || fail "the password is in the file"
[ "$(stat -c %a "$users")" = 640 ] || fail "the login file's mode: $(stat -c %a "$users")"
if [ "$(id -u)" -eq 0 ]; then
  [ "$(stat -c %G "$users")" = www-data ] || fail "the login file's group: $(stat -c %G "$users")"
fi
# Refusals that change nothing: a bad name, an empty password, a password on the command line.
before=$(cat "$users")
for args in 'add a:b' 'add' 'add x y' 'remove nobody' 'list x' 'adduser x'; do
  # shellcheck disable=SC2086
  if printf 'pw\n' | user_cmd $args >/dev/null 2>&1; then fail "quorvane-user $args succeeded"; fi
done
if printf '\n' | user_cmd add carol >/dev/null 2>&1; then fail "an empty password was taken"; fi
[ "$(cat "$users")" = "$before" ] || fail "a refused command changed the logins"

# ---------------------------------------------------------------------------------------------
step "start"
mkdir "$tmp/service"
db=$tmp/service/quorvane.db
sqlite3 "$db" <"$source/schema.sql" >/dev/null
(cd "$tmp/service" && exec env -u TERM "$binary") >"$tmp/service.out" 2>&1 &
service_pid=$!
nginx -e "$tmp/log/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' \
  >>"$tmp/log/error.log" 2>&1 &
nginx_pid=$!
for port in 8081 8443 8080; do
  for _ in $(seq 100); do
    port_open "$port" && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$tmp/service.out" >&2; fail "the service exited"; }
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$tmp/log/error.log" >&2; fail "nginx exited"; }
    sleep 0.1
  done
  port_open "$port" || fail "nothing listens on port $port within 10 s"
done

rows() { sqlite3 -cmd '.timeout 5000' "$db" 'select count(*) from info'; }
# curl against the gateway: -k for the self-signed certificate, as the browser test does too.
c() { curl -sS -k --max-time 10 "$@"; }
code() { c -o /dev/null -w '%{http_code}' "$@"; }
login=(-u "alice:$password")
record='{"basic_tool_type":"ssh-key","basic_tool_id":"k-1","platform_name":"github","danger_level":"3","user_name":"deploy","user_password":"Sekr1t-in-body","remark":"r"}'
post() { c -X POST -H 'Content-Type: application/json' -d "$record" "$@"; }

# ---------------------------------------------------------------------------------------------
step "TLS and the redirect"
c --tlsv1.2 -o /dev/null "${login[@]}" "$https/" || fail "TLS 1.2 refused"
if c --tlsv1.1 --tls-max 1.1 -o /dev/null "$https/" 2>/dev/null; then fail "TLS 1.1 accepted"; fi
if c --tlsv1 --tls-max 1.0 -o /dev/null "$https/" 2>/dev/null; then fail "TLS 1.0 accepted"; fi
served_cert() {
  openssl s_client -connect 127.0.0.1:8443 -servername localhost </dev/null 2>/dev/null |
    openssl x509 -noout -fingerprint -sha256
}
[ "$(served_cert)" = "$(openssl x509 -noout -fingerprint -sha256 -in /etc/ssl/certs/ssl-cert-snakeoil.pem)" ] ||
  fail "the snakeoil certificate is not the one served"
redirect=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{redirect_url}' 'http://127.0.0.1:8080/js/app.js?x=1')
[ "$redirect" = "301 https://127.0.0.1/js/app.js?x=1" ] || fail "port 80 answers: $redirect"

# ---------------------------------------------------------------------------------------------
step "no login, a wrong login"
for method in GET POST PATCH DELETE; do
  [ "$(code -X "$method" "$api?user_name=x")" = 401 ] || fail "$method without a login is not 401"
done
[ "$(code "$https/")" = 401 ] || fail "the page without a login is not 401"
c -D "$tmp/401.head" -o /dev/null "$https/"
grep -qi '^WWW-Authenticate: Basic realm="Quorvane account register"' "$tmp/401.head" ||
  fail "no Basic challenge: $(cat "$tmp/401.head")"
[ "$(post -o /dev/null -w '%{http_code}' -u 'alice:wrong' "$api")" = 401 ] ||
  fail "a wrong password is not 401"
[ "$(post -o /dev/null -w '%{http_code}' -u "mallory:$password" "$api")" = 401 ] ||
  fail "an unknown login is not 401"
[ "$(rows)" = 0 ] || fail "a write without a login stored something"
grep -q 'user "alice": password mismatch' "$tmp/log/quorvane-error.log" ||
  fail "a wrong password is not logged"
grep -q 'user "mallory" was not found' "$tmp/log/quorvane-error.log" ||
  fail "an unknown login is not logged"
! grep -qF "$password" "$tmp/log/quorvane-error.log" || fail "a password is in the error log"
! grep -q 'wrong' "$tmp/log/quorvane-error.log" || fail "a tried password is in the error log"

# ---------------------------------------------------------------------------------------------
step "origins"
# Writes from another site's page, or from a document without one, are refused; the page's own
# origin, and clients that send none, pass.
for origin in https://evil.example https://127.0.0.1 https://127.0.0.1:8443.evil.example \
  http://127.0.0.1:8443 null; do
  [ "$(post -o /dev/null -w '%{http_code}' "${login[@]}" -H "Origin: $origin" "$api")" = 403 ] ||
    fail "a POST from $origin is not 403"
  [ "$(code -X DELETE "${login[@]}" -H "Origin: $origin" "$api?basic_tool_type=a&basic_tool_id=b&platform_name=c&user_name=d")" = 403 ] ||
    fail "a DELETE from $origin is not 403"
done
[ "$(rows)" = 0 ] || fail "a write from a foreign origin stored something"
[ "$(post "${login[@]}" -H "Origin: $https" "$api")" = OK ] || fail "a POST from the own origin"
[ "$(post "${login[@]}" "$api")" = OK ] || fail "a POST without Origin"
[ "$(rows)" = 2 ] || fail "expected 2 records, found $(rows)"
sqlite3 "$db" 'delete from info'
# A read from elsewhere is answered, but no cross-origin field lets that page see it.
c -D "$tmp/list.head" -o "$tmp/list.body" "${login[@]}" -H 'Origin: http://127.0.0.1:5500' "$api"
grep -q '^HTTP/[0-9.]* 200' "$tmp/list.head" || fail "the list through the gateway: $(head -1 "$tmp/list.head")"
[ "$(cat "$tmp/list.body")" = '{"data":[],"stats":"OK"}' ] || fail "list: $(cat "$tmp/list.body")"
! grep -qi '^Access-Control-' "$tmp/list.head" || fail "cross-origin fields pass the gateway"
grep -qi '^Cache-Control: no-store' "$tmp/list.head" || fail "the list may be cached"

# ---------------------------------------------------------------------------------------------
step "the page's folder"
[ "$(code "${login[@]}" "$https/")" = 200 ] || fail "the page is not served"
c "${login[@]}" "$https/index.html" | cmp -s - "$source/web/index.html" || fail "index.html differs"
[ "$(code "${login[@]}" "$https/js/")" = 403 ] || fail "a folder without index is not 403"
! c "${login[@]}" "$https/js/" | grep -q 'app.js' || fail "a folder is listed"
ln -s "$db" "$tmp/web/db"
ln -s "$tmp/service" "$tmp/web/data"
for path in /db /data/quorvane.db; do
  status=$(code "${login[@]}" "$https$path")
  [ "$status" = 403 ] || [ "$status" = 404 ] || fail "$path (a link out of the folder) answers $status"
done
[ "$(code "${login[@]}" "$https/../service/quorvane.db")" != 200 ] || fail "a path out of the folder"
[ "$(code -X POST "${login[@]}" "$https/index.html")" = 403 ] || fail "a POST to a page file"
# Other spellings of the service's path are the page's folder, not the service.
[ "$(post -o /dev/null -w '%{http_code}' "${login[@]}" "$https/API/User/")" != 200 ] ||
  fail "another spelling of /api/user reached the service"
[ "$(rows)" = 0 ] || fail "a write to another path stored something"

# ---------------------------------------------------------------------------------------------
step "security header fields"
csp="default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"
for target in / /js/app.js /style.css /api/user /nothing-here; do
  for who in login none; do
    args=()
    [ "$who" = login ] && args=("${login[@]}")
    c -D "$tmp/h" -o /dev/null "${args[@]}" "$https$target"
    for field in "Content-Security-Policy: $csp" 'X-Content-Type-Options: nosniff' \
      'Referrer-Policy: no-referrer' 'Strict-Transport-Security: max-age=31536000' \
      'X-Frame-Options: DENY'; do
      tr -d '\r' <"$tmp/h" | grep -qixF "$field" || fail "$target ($who) lacks $field: $(cat "$tmp/h")"
    done
    ! grep -qi '^Server: nginx/' "$tmp/h" || fail "$target ($who) names nginx's version"
  done
done
c -D "$tmp/h" -o /dev/null "${login[@]}" "$https/js/app.js"
tr -d '\r' <"$tmp/h" | grep -qix 'Content-Type: application/javascript' || fail "app.js type: $(cat "$tmp/h")"

# ---------------------------------------------------------------------------------------------
# ---------------------------------------------------------------------------------------------
step "writes"
# One of each kind from curl, logged in; the delete names its record key.
[ "$(post "${login[@]}" "$api")" = OK ] || fail "a POST logged in"
patch='{"basic_tool_type_old":"ssh-key","basic_tool_id_old":"k-1","platform_name_old":"github","danger_level_old":"3","user_name_old":"deploy","user_password_old":"Sekr1t-in-body","remark_old":"r","basic_tool_type":"ssh-key","basic_tool_id":"k-1","platform_name":"github","danger_level":"3","user_name":"deploy","user_password":"Sekr1t-changed","remark":"r"}'
[ "$(c -X PATCH -H 'Content-Type: application/json' -d "$patch" "${login[@]}" "$api")" = '"the operation was done"' ] ||
  fail "a PATCH logged in"
[ "$(c -X DELETE "${login[@]}" "$api?basic_tool_type=ssh-key&basic_tool_id=k-1&platform_name=github&user_name=deploy")" = '"the operation was done"' ] ||
  fail "a DELETE logged in"
[ "$(rows)" = 0 ] || fail "the DELETE left $(rows) records"

if [ $browser = yes ]; then
  step "the page in Chromium"
  mkdir -p "$tmp/shots"
  QV_DB=$db QV_PAGE=$https/ QV_API=$api QV_LOGIN=alice QV_PASSWORD=$password QV_SHOTS=$tmp/shots \
    timeout 300 node --test --test-concurrency=1 "$source/tests/gateway/page.test.mjs" \
    >"$tmp/page.log" 2>&1 || { cat "$tmp/page.log" >&2; fail "the browser test"; }
else
  step "the page in Chromium: left out (QUORVANE_SKIP_WEB=1)"
fi

# ---------------------------------------------------------------------------------------------
step "the write log"
writes=$tmp/log/quorvane-writes.log
[ -s "$writes" ] || fail "no write log"
# Each write with the login name; the delete with its record key.
for method in POST PATCH DELETE; do
  grep -q " user=\"alice\" method=$method status=200 " "$writes" ||
    fail "no $method by alice: $(cat "$writes")"
done
grep -q ' user="alice" method=DELETE status=200 basic_tool_type="ssh-key" basic_tool_id="k-1" platform_name="github" user_name="deploy"$' "$writes" ||
  fail "no DELETE by alice with its key: $(cat "$writes")"
if [ $browser = yes ]; then
  # The browser's delete.
  grep -q ' user="alice" method=DELETE status=200 basic_tool_type="token" basic_tool_id="t-2" platform_name="gitlab" user_name="bob"$' "$writes" ||
    fail "no DELETE from the page: $(cat "$writes")"
fi
grep -q ' user="alice" method=POST status=403 ' "$writes" || fail "a refused write is not logged"
grep -q '^20[0-9-]*T[0-9:]*[+-][0-9:]* ' "$writes" || fail "no time in the write log"
# Passwords: the login's, the records' (sent in the bodies), the ones tried.
for secret in "$password" c0rrect Sekr1t-in-body Sekr1t-changed n3w-secret hunter2 Authorization; do
  ! grep -qF "$secret" "$writes" "$tmp/log/quorvane-access.log" "$tmp/log/quorvane-error.log" ||
    fail "the logs hold \"$secret\""
done
[ "$(grep -c ' method=GET' "$writes" || true)" = 0 ] || fail "reads are in the write log"

# ---------------------------------------------------------------------------------------------
step "failed logins slowed down"
# From an address of its own, so that the zone of 127.0.0.1 is left alone: 16 failed logins at
# once; 10 may wait their turn, the others are refused with 429 at once.
for i in $(seq 16); do
  curl -sS -k --max-time 5 --interface 127.0.0.2 -o /dev/null -w '%{http_code}\n' \
    -u "alice:wrong$i" "$api" >"$tmp/burst.$i" 2>/dev/null &
done
wait_bursts() {
  local pid
  for pid in $(jobs -p); do
    [ "$pid" = "$service_pid" ] || [ "$pid" = "$nginx_pid" ] || wait "$pid" || true
  done
}
wait_bursts
refused=$(cat "$tmp"/burst.* | grep -c '^429$' || true)
[ "$refused" -ge 4 ] || fail "only $refused of 16 failed logins at once were refused: $(cat "$tmp"/burst.* | sort | uniq -c)"
grep -q 'limiting requests.*zone "quorvane_logins"' "$tmp/log/quorvane-error.log" ||
  fail "the slowing down is not logged"
# A good login from that address is not held up by it.
[ "$(curl -sS -k --max-time 10 --interface 127.0.0.2 -o /dev/null -w '%{http_code}' "${login[@]}" "$api")" = 200 ] ||
  fail "a good login after failed ones"

# ---------------------------------------------------------------------------------------------
step "one's own certificate"
# As docs/operations.md says: name the files in the certificate snippet, check, reload.
mkdir "$tmp/own"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=register.test' \
  -addext 'subjectAltName=DNS:register.test,IP:127.0.0.1' \
  -keyout "$tmp/own/key.pem" -out "$tmp/own/cert.pem" >/dev/null 2>&1 || fail "openssl req"
chmod 0644 "$tmp/own/cert.pem"
snippet=$root/etc/nginx/snippets/quorvane-certificate.conf
sed -i -e "s|^ssl_certificate .*|ssl_certificate     $tmp/own/cert.pem;|" \
  -e "s|^ssl_certificate_key .*|ssl_certificate_key $tmp/own/key.pem;|" "$snippet"
ngx -t >"$tmp/nginx-t.log" 2>&1 || { cat "$tmp/nginx-t.log" >&2; fail "nginx -t with one's own certificate"; }
kill -HUP "$nginx_pid"
own=$(openssl x509 -noout -fingerprint -sha256 -in "$tmp/own/cert.pem")
for _ in $(seq 100); do
  [ "$(served_cert)" = "$own" ] && break
  sleep 0.1
done
[ "$(served_cert)" = "$own" ] || fail "one's own certificate is not served after the reload"
# Verified against it, no -k.
[ "$(curl -sS --max-time 10 --cacert "$tmp/own/cert.pem" -o /dev/null -w '%{http_code}' "${login[@]}" "$api")" = 200 ] ||
  fail "a client that trusts one's own certificate"

echo "gateway test passed"

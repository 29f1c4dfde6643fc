#!/usr/bin/env bash
# Builds the Debian package from the tree (scripts/package), unpacks it into a scratch root and
# checks it the way an administrator would meet it:
#   - Debian's checker, lintian, reports no error and no warning;
#   - its files (binary, provisioning step, schema, unit, manual page, documentation, the browser
#     page when the tree has one) and its computed dependencies;
#   - the unit passes systemd-analyze verify, and its provisioning command creates the table when
#     the database is missing or empty and leaves one that has the table alone;
#   - the unpacked binary answers a preflight with 204 on port 8081 without touching the database;
#   - the documented backups, taken while writes go on, restore to a sound, consistent database
#     that the service serves.
# Usage: tests/package/run.sh <source-dir>
# Needs port 8081 free (or a network of its own: tests/support/own-network.sh); fails at once
# when something listens there.
set -euo pipefail

source=$(cd "${1:?source directory}" && pwd)
port=8081
url=http://127.0.0.1:$port/api/user

# shellcheck source=tests/support/test-script.sh
. "$source/tests/support/test-script.sh"

for tool in dpkg-buildpackage lintian dpkg-deb file sqlite3 curl systemd-analyze; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test installs it)"
done
# shellcheck source=tests/support/own-network.sh
. "$source/tests/support/own-network.sh"
own_network "$@"

tmp=$(mktemp -d)
service_pid=""
writer_pid=""
cleanup() {
  # shellcheck disable=SC2086 # a pid not yet set is no word
  stop_processes $writer_pid $service_pid
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
step "package"
"$source/scripts/package" "$tmp/package" >"$tmp/package.out" || fail "scripts/package failed"
debs=("$tmp"/package/out/quorvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one quorvane_*.deb, got: ${debs[*]}"
deb=${debs[0]}
# One path a line: the service's package, then the gateway's (tests/gateway checks that one).
gateway_debs=("$tmp"/package/out/quorvane-gateway_*_all.deb)
[ "$(cat "$tmp/package.out")" = "$(printf '%s\n%s' "$deb" "${gateway_debs[0]}")" ] ||
  fail "scripts/package printed: $(cat "$tmp/package.out")"

step "lintian"
lintian_clean "$deb" "$tmp/lintian.log"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "package name: $(field Package)"
[ "$(field Version)" = 1.0.0 ] || fail "version: $(field Version)"
[ "$(field Maintainer)" = "Quorvane developers <dev@quorvane.invalid>" ] ||
  fail "maintainer: $(field Maintainer)"
depends=$(field Depends)
# Versioned library entries only come from dpkg-shlibdeps; sqlite3 is the provisioning tool.
for dep in 'sqlite3' 'libc6 (>= ' 'libsqlite3-0 (>= ' 'libstdc++6 (>= ' 'zlib1g (>= ' \
  'libexpat1 (>= ' 'libbrotli1 (>= '; do
  [[ ", $depends" == *", $dep"* ]] || fail "Depends lacks '$dep': $depends"
done
info=$(dpkg -I "$deb")
grep -qxF " Depends: $depends" <<<"$info" || fail "dpkg -I does not show the Depends"

root=$tmp/root
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/quorvane" ] || fail "no executable /usr/bin/quorvane"
kind=$(file -b "$root/usr/bin/quorvane")
[[ "$kind" == ELF*", stripped" ]] || fail "binary: $kind"
same() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }
same "$source/schema.sql" "$root/usr/share/quorvane/schema.sql"
same "$source/scripts/provision" "$root/usr/libexec/quorvane/provision"
[ -x "$root/usr/libexec/quorvane/provision" ] || fail "the provisioning step is not executable"
same "$source/packaging/quorvane.service" "$root/lib/systemd/system/quorvane.service"
same "$source/docs/operations.md" "$root/usr/share/doc/quorvane/operations.md"
zcat "$root/usr/share/man/man8/quorvane.8.gz" >"$tmp/quorvane.8" || fail "no manual page quorvane(8)"
same "$source/docs/quorvane.8" "$tmp/quorvane.8"
zcat "$root/usr/share/doc/quorvane/changelog.gz" | grep -q '^quorvane (1\.0\.0)' ||
  fail "no changelog for 1.0.0"
grep -q '^Files: \*' "$root/usr/share/doc/quorvane/copyright" || fail "no copyright file"
if [ -d "$source/web" ]; then
  while IFS= read -r -d '' page; do
    same "$source/web/$page" "$root/usr/share/quorvane/web/$page"
  done < <(cd "$source/web" && find . -type f -print0)
fi

dpkg-deb -e "$deb" "$tmp/control"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || fail "maintainer script $script missing or not executable"
  sh -n "$tmp/control/$script" || fail "maintainer script $script does not parse"
done
# Installing enables and starts the unit; removing stops it.
grep -q "deb-systemd-helper enable 'quorvane.service'" "$tmp/control/postinst" &&
  grep -q "deb-systemd-invoke \$_dh_action 'quorvane.service'" "$tmp/control/postinst" ||
  fail "postinst neither enables nor starts the unit"
grep -q "deb-systemd-invoke stop 'quorvane.service'" "$tmp/control/prerm" ||
  fail "prerm does not stop the unit"

# ---------------------------------------------------------------------------------------------
step "unit"
unit=$root/lib/systemd/system/quorvane.service
setting() { sed -n "s/^$1=//p" "$unit"; }
[ "$(setting WorkingDirectory)" = "/var/lib/$(setting StateDirectory)" ] ||
  fail "WorkingDirectory is not the state directory"
[ "$(setting ExecStart)" = /usr/bin/quorvane ] || fail "ExecStart: $(setting ExecStart)"
[ "$(setting Restart)" = on-failure ] || fail "Restart: $(setting Restart)"
nofile=$(setting LimitNOFILE)
[[ "$nofile" =~ ^[0-9]+$ ]] && [ "$nofile" -gt 262144 ] || fail "LimitNOFILE too low: $nofile"

# systemd-analyze checks that the commands exist, so the copy it verifies points at the unpacked
# files; everything else is the packaged unit as it is.
mkdir "$tmp/unit"
sed -e "s|/usr/bin/quorvane|$root/usr/bin/quorvane|" \
  -e "s|/usr/libexec/quorvane/|$root/usr/libexec/quorvane/|" \
  -e "s|/usr/share/quorvane/|$root/usr/share/quorvane/|" "$unit" >"$tmp/unit/quorvane.service"
# It looks up the manual page of Documentation= as well.
if ! MANPATH=$root/usr/share/man systemd-analyze verify "$tmp/unit/quorvane.service" \
  >"$tmp/verify.log" 2>&1 ||
  grep -q quorvane "$tmp/verify.log"; then
  cat "$tmp/verify.log" >&2
  fail "systemd-analyze verify"
fi

# The provisioning command, run as systemd would: in the working directory.
provision=$(sed -n 's/^ExecStartPre=//p' "$tmp/unit/quorvane.service")
[ -n "$provision" ] || fail "no ExecStartPre"
provision_in() { (cd "$1" && eval "$provision"); }

mkdir "$tmp/unprovisionable"
broken=${provision/"$root/usr/share/quorvane/schema.sql"/$tmp/missing.sql}
[ "$broken" != "$provision" ] || fail "the provisioning command does not read the shipped schema"
if (cd "$tmp/unprovisionable" && eval "$broken") 2>/dev/null; then
  fail "provisioning from a missing schema succeeded"
fi
[ -z "$(ls -A "$tmp/unprovisionable")" ] || fail "a failed provisioning left files behind"

mkdir "$tmp/fresh"
provision_in "$tmp/fresh" 2>/dev/null || fail "provisioning a missing database failed"
[ "$(sqlite3 "$tmp/fresh/quorvane.db" "select count(*) from info")" = 0 ] ||
  fail "provisioning a missing database made no table"

live=$tmp/live
mkdir "$live"
# As the service leaves it when a request finds it missing: an empty file.
: >"$live/quorvane.db"
provision_in "$live" 2>/dev/null || fail "provisioning an empty database failed"
[ "$(sqlite3 "$live/quorvane.db" 'PRAGMA journal_mode')" = wal ] || fail "database not in WAL mode"
columns=$(sqlite3 "$live/quorvane.db" "select group_concat(name, ' ') from pragma_table_info('info')")
[ "$columns" = "basic_tool_type basic_tool_id platform_name danger_level user_name user_password remark" ] ||
  fail "table info has columns: $columns"
sqlite3 "$live/quorvane.db" "insert into info(user_name) values('kept')"
cp "$live/quorvane.db" "$tmp/provisioned.db"
provision_in "$live" || fail "provisioning an existing database failed"
cmp -s "$live/quorvane.db" "$tmp/provisioned.db" || fail "provisioning changed a provisioned database"
[ "$(sqlite3 "$live/quorvane.db" 'select user_name from info')" = kept ] ||
  fail "provisioning touched an existing database"
sqlite3 "$live/quorvane.db" "delete from info"
[ "$(ls "$live")" = quorvane.db ] || fail "provisioning left: $(ls "$live")"

# ---------------------------------------------------------------------------------------------
# Starts the unpacked binary in directory $1 and waits until it answers a preflight.
start_service() {
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "port $port is busy: stop what listens there (ss -ltnp 'sport = :$port')"
  fi
  (cd "$1" && exec env -u TERM "$root/usr/bin/quorvane" >"$tmp/service.out" 2>&1) &
  service_pid=$!
  for _ in $(seq 100); do
    kill -0 "$service_pid" 2>/dev/null ||
      { cat "$tmp/service.out" >&2; fail "the service exited at start"; }
    code=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 2 -X OPTIONS "$url" 2>/dev/null) &&
      [ "$code" = 204 ] && return 0
    sleep 0.1
  done
  fail "no 204 to OPTIONS $url within 10 s (last status: ${code:-none})"
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}

step "preflight"
mkdir "$tmp/empty"
start_service "$tmp/empty"
[ -z "$(ls -A "$tmp/empty")" ] || fail "a preflight touched the database: $(ls "$tmp/empty")"
stop_service

# ---------------------------------------------------------------------------------------------
step "backup while writing"
start_service "$live"
# Writes records u1, u2, ... one after another until told to stop (bounded in count), keeping
# every answer.
writer() {
  local i=0
  while [ ! -e "$tmp/stop" ] && [ $i -lt 5000 ]; do
    i=$((i + 1))
    curl -sS --max-time 10 -X POST -H 'Content-Type: application/json' \
      -d "{\"basic_tool_type\":\"tool\",\"basic_tool_id\":\"$i\",\"platform_name\":\"p\",\"danger_level\":\"1\",\"user_name\":\"u$i\",\"user_password\":\"pw\",\"remark\":\"r\"}" \
      "$url" || echo "curl failed"
    echo
  done >"$tmp/answers"
}
writer &
writer_pid=$!

# The sqlite3 tool waits for no lock unless told to; each write of the service holds one briefly.
sq() { sqlite3 -cmd '.timeout 5000' "$@"; }
rows() { sq "$1" "select count(*) from info"; }
for _ in $(seq 200); do
  [ "$(rows "$live/quorvane.db")" -ge 50 ] && break
  sleep 0.05
done
[ "$(rows "$live/quorvane.db")" -ge 50 ] || fail "writes do not arrive"

# The two documented ways, on the live file.
(cd "$live" && sqlite3 -cmd ".timeout 5000" quorvane.db ".backup $tmp/dot-backup.db") ||
  fail ".backup failed"
(cd "$live" && sqlite3 -cmd ".timeout 5000" quorvane.db "VACUUM INTO '$tmp/vacuum-into.db'") ||
  fail "VACUUM INTO failed"
kill -0 "$writer_pid" 2>/dev/null || fail "the writes ended before the backups did"
sleep 0.3 # some writes after the backups
touch "$tmp/stop"
wait "$writer_pid"
writer_pid=""

written=$(grep -c '^OK$' "$tmp/answers" || true)
others=$(grep -v '^OK$' "$tmp/answers" | grep -v '^$' | sort | uniq -c || true)
[ -z "$others" ] || fail "writes failed during the backups: $others"
[ "$(rows "$live/quorvane.db")" -eq "$written" ] || fail "live rows differ from the $written written"

# A restored backup holds exactly u1..uk for some k: the records committed when it began.
check_restored() {
  local db=$1 name=$2 count distinct last
  [ "$(sqlite3 "$db" 'PRAGMA integrity_check')" = ok ] || fail "$name: integrity_check"
  IFS='|' read -r count distinct last < <(sqlite3 "$db" \
    "select count(*), count(distinct user_name), max(cast(substr(user_name, 2) as integer)) from info")
  [ "$count" -gt 0 ] && [ "$count" -lt "$written" ] ||
    fail "$name: $count rows, expected between 1 and fewer than the $written written"
  [ "$distinct" -eq "$count" ] && [ "$last" -eq "$count" ] ||
    fail "$name: rows are not u1..u$count (distinct $distinct, last u$last)"
  echo "   $name: $count of $written rows, integrity ok"
}
stop_service
for backup in dot-backup vacuum-into; do
  restored=$tmp/restore-$backup
  mkdir "$restored"
  cp "$tmp/$backup.db" "$restored/quorvane.db"
  rm -f "$restored/quorvane.db-wal" "$restored/quorvane.db-shm"
  check_restored "$restored/quorvane.db" "$backup"
done

step "service on a restored backup"
start_service "$tmp/restore-dot-backup"
listed=$(curl -sS --max-time 10 "$url" | grep -o '"user_name":"u[0-9]*"' | wc -l)
[ "$listed" -eq "$(rows "$tmp/dot-backup.db")" ] || fail "the restored service lists $listed records"
stop_service

echo "package test passed"

#!/usr/bin/env bash
# The provisioning step of the run command and of the unit (scripts/provision): it creates the
# table in a missing file and in an empty one (the service leaves one behind when a request finds
# the file missing), and leaves a database that has the table, or a file that is not a database,
# exactly as it was.
# Usage: tests/scripts/provision.sh <source-dir>
set -euo pipefail

source=$(cd "${1:?source directory}" && pwd)
provision=$source/scripts/provision
schema=$source/schema.sql
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
columns() { sqlite3 "$1" "select group_concat(name, ' ') from pragma_table_info('info')"; }
expected="basic_tool_type basic_tool_id platform_name danger_level user_name user_password remark"

# Each case: a name and how its file is made before provisioning.
make_missing() { :; }
make_empty() { : >"$1" && chmod 644 "$1"; }
make_other_tables() { sqlite3 "$1" "create table notes(text)" && chmod 644 "$1"; }
for case in missing empty other_tables; do
  dir=$tmp/$case
  mkdir "$dir"
  "make_$case" "$dir/quorvane.db"
  (cd "$dir" && umask 022 && "$provision" quorvane.db "$schema") 2>"$dir/err" ||
    fail "$case: provisioning failed: $(cat "$dir/err")"
  [ "$(columns "$dir/quorvane.db")" = "$expected" ] || fail "$case: table info not created"
  [ "$(sqlite3 "$dir/quorvane.db" 'PRAGMA journal_mode')" = wal ] || fail "$case: not in WAL mode"
  sqlite3 "$dir/quorvane.db" "insert into info(user_name) values('u')" || fail "$case: no insert"
  if [ "$case" != other_tables ]; then
    mode=$(stat -c %a "$dir/quorvane.db")
    [ "$mode" = 600 ] || fail "$case: the register is readable by others (mode $mode)"
  fi
  echo "ok: $case"
done
[ "$(sqlite3 "$tmp/other_tables/quorvane.db" "select count(*) from notes")" = 0 ] ||
  fail "other_tables: the other table is gone"

# A file with data, provisioned before, and a file that is not a database: both untouched.
with_data=$tmp/with_data
mkdir "$with_data"
sqlite3 "$with_data/quorvane.db" <"$schema" >/dev/null
sqlite3 "$with_data/quorvane.db" "insert into info values('t', '1', 'p', 'low', 'u', 'pw', 'r')"
printf 'records of someone else\n' >"$tmp/not-a-database"
cp "$tmp/not-a-database" "$with_data/other.db"
for name in quorvane.db other.db; do
  file=$with_data/$name
  cp -p "$file" "$file.before"
  touch -d '2020-01-01' "$file"
  status=0
  (cd "$with_data" && "$provision" "$name" "$schema") >"$tmp/out" 2>&1 || status=$?
  if [ "$name" = quorvane.db ]; then
    [ "$status" -eq 0 ] || fail "$name: provisioning a provisioned database failed: $(cat "$tmp/out")"
    [ ! -s "$tmp/out" ] || fail "$name: provisioning said: $(cat "$tmp/out")"
  else
    [ "$status" -ne 0 ] || fail "$name: a file that is not a database passed"
  fi
  cmp -s "$file" "$file.before" || fail "$name: its contents changed"
  [ "$(stat -c %Y "$file")" = "$(date -d 2020-01-01 +%s)" ] || fail "$name: it was written to"
  echo "ok: with data ($name)"
done
ls "$with_data" | grep -q -- '-wal$\|-shm$\|-journal$' && fail "left: $(ls "$with_data")"

# The schema itself may run again on a database with data.
sqlite3 "$with_data/quorvane.db" <"$schema" >/dev/null || fail "the schema does not run twice"
[ "$(sqlite3 "$with_data/quorvane.db" "select user_name from info")" = u ] ||
  fail "running the schema again changed the records"

# A schema that cannot be read leaves no file behind.
mkdir "$tmp/no_schema"
(cd "$tmp/no_schema" && "$provision" quorvane.db "$tmp/missing.sql") 2>/dev/null &&
  fail "provisioning from a missing schema succeeded"
[ -z "$(ls -A "$tmp/no_schema")" ] || fail "a failed provisioning left: $(ls -A "$tmp/no_schema")"

echo "provisioning test passed"

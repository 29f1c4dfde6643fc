#!/usr/bin/env bash
# Creates a database file with table info (from schema.sql) holding ROWS rows of short texts
# like the register holds: row i is a laptop, token or phone (i % 3) with id TL-i on one of 17
# platforms, user i; one remark in twenty carries characters that the JSON writer escapes.
# JOURNAL (default wal, as schema.sql provisions it) sets the file's journal mode: delete gives
# the rollback journal that SQLite makes by default, as files made by other tools have.
# Usage: bench/provision.sh FILE ROWS [JOURNAL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:?usage: provision.sh FILE ROWS [JOURNAL]}
rows=${2:?usage: provision.sh FILE ROWS [JOURNAL]}
journal=${3:-wal}
sqlite3 "$file" <"$root/schema.sql" >/dev/null
[ "$journal" = wal ] || sqlite3 "$file" "PRAGMA journal_mode = $journal;" >/dev/null
sqlite3 "$file" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
  INSERT INTO info SELECT
    CASE i % 3 WHEN 0 THEN 'token' WHEN 1 THEN 'laptop' ELSE 'phone' END,
    'TL-' || i, 'platform-' || (i % 17) || '.example.org',
    CASE i % 2 WHEN 0 THEN 'low' ELSE 'high' END,
    'user' || i, 'Pw!' || i || 'x9',
    CASE WHEN i % 20 = 0 THEN 'moved <old> & \"new\" ' || i ELSE 'kept for the audit of ' || i END
  FROM n;"

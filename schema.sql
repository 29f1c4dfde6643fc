-- The register's table. Seven text columns in this order; the service reads them by position.
-- NOT NULL DEFAULT '' keeps other writers from storing NULLs, which make a row unreadable.
-- WAL lets readers and writers work at the same time.
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS info (
  basic_tool_type TEXT NOT NULL DEFAULT '',
  basic_tool_id   TEXT NOT NULL DEFAULT '',
  platform_name   TEXT NOT NULL DEFAULT '',
  danger_level    TEXT NOT NULL DEFAULT '',
  user_name       TEXT NOT NULL DEFAULT '',
  user_password   TEXT NOT NULL DEFAULT '',
  remark          TEXT NOT NULL DEFAULT ''
);

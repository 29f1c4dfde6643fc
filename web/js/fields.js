// The seven fields of an account record, in the service's column order. `key` marks the four
// fields that together find a record for editing and deleting.
export const FIELDS = Object.freeze([
  {name: 'basic_tool_type', label: 'Tool type', key: true},
  {name: 'basic_tool_id', label: 'Tool id', key: true},
  {name: 'platform_name', label: 'Platform', key: true},
  {name: 'danger_level', label: 'Danger level', key: false},
  {name: 'user_name', label: 'User name', key: true},
  {name: 'user_password', label: 'Password', key: false, secret: true},
  {name: 'remark', label: 'Remark', key: false},
]);

export const FIELD_NAMES = Object.freeze(FIELDS.map((f) => f.name));
export const KEY_FIELDS = Object.freeze(FIELDS.filter((f) => f.key));

// A record with every field a string: what the page works with, whatever the service sent.
export function normaliseRecord(raw) {
  const record = {};
  for (const name of FIELD_NAMES) {
    const value = raw !== null && typeof raw === 'object' ? raw[name] : undefined;
    record[name] = value === undefined || value === null ? '' : String(value);
  }
  return record;
}

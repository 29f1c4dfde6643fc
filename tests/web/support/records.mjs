// A record as the page's form takes it and the database stores it: seven texts.
export const ALICE = {
  basic_tool_type: 'ssh-key',
  basic_tool_id: 'k-17',
  platform_name: 'github',
  danger_level: '3',
  user_name: 'alice',
  user_password: 's3cret!',
  remark: 'deploy key',
};
export const BOB = {
  basic_tool_type: 'token',
  basic_tool_id: 't-2',
  platform_name: 'gitlab',
  danger_level: '10',
  user_name: 'bob',
  user_password: 'hunter2',
  remark: 'rotates monthly',
};

// A password as the table shows it until asked to show it, and a record as the table shows it.
export const MASK = '\u2022'.repeat(8);
export const masked = (record) => ({...record, user_password: MASK});

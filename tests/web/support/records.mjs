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

-- Writes that keep the table's size: each thread alternates a POST of one record under a key
-- of its own and a DELETE of that key, which removes every row stored under it.
local create, remove
local n = 0

function setup(thread)
  n = n + 1
  thread:set("id", n)
end

function init(args)
  local id = tonumber(wrk.thread:get("id")) or 0
  local key = "mixed-" .. id
  local body = '{"basic_tool_type":"laptop","basic_tool_id":"' .. key .. '",'
    .. '"platform_name":"mail.example.org","danger_level":"high","user_name":"operator",'
    .. '"user_password":"Pw!4711x9","remark":"added by the mixed load"}'
  create = wrk.format("POST", "/api/user",
    { ["Origin"] = "http://127.0.0.1", ["Content-Type"] = "application/json" }, body)
  remove = wrk.format("DELETE",
    "/api/user?basic_tool_type=laptop&basic_tool_id=" .. key
      .. "&platform_name=mail.example.org&user_name=operator",
    { ["Origin"] = "http://127.0.0.1" })
end

local turn = 0
function request()
  turn = 1 - turn
  if turn == 1 then return create end
  return remove
end

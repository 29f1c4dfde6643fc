-- DELETE by record key, walking the keys of the provisioned rows (row i: type by i % 3,
-- TL-i, platform-(i % 17).example.org, user i). The requests are made once per thread, each
-- thread starting elsewhere; once its rows are gone the statement still runs and matches
-- nothing.
local types = { [0] = "token", [1] = "laptop", [2] = "phone" }
local requests = {}
local count = 1000
local n = 0

function setup(thread)
  thread:set("start", math.random(0, 9999))
end

function init(args)
  local start = tonumber(wrk.thread:get("start")) or 0
  for k = 1, count do
    local i = (start + k) % 10000 + 1
    local path = string.format(
      "/api/user?basic_tool_type=%s&basic_tool_id=TL-%d&platform_name=platform-%d.example.org&user_name=user%d",
      types[i % 3], i, i % 17, i)
    requests[k] = wrk.format("DELETE", path, { ["Origin"] = "http://127.0.0.1" })
  end
end

function request()
  n = n % count + 1
  return requests[n]
end

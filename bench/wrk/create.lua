-- POST of one record as JSON; every request adds a row.
wrk.method = "POST"
wrk.path = "/api/user"
wrk.headers["Origin"] = "http://127.0.0.1"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"basic_tool_type":"laptop","basic_tool_id":"TL-new","platform_name":"mail.example.org",'
  .. '"danger_level":"high","user_name":"operator","user_password":"Pw!4711x9",'
  .. '"remark":"added by the load test"}'

-- PATCH of one provisioned record (row 1) onto itself with a new remark: one row matches.
wrk.method = "PATCH"
wrk.path = "/api/user"
wrk.headers["Origin"] = "http://127.0.0.1"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"basic_tool_type_old":"laptop","basic_tool_id_old":"TL-1",'
  .. '"platform_name_old":"platform-1.example.org","user_name_old":"user1",'
  .. '"basic_tool_type":"laptop","basic_tool_id":"TL-1","platform_name":"platform-1.example.org",'
  .. '"danger_level":"high","user_name":"user1","user_password":"Pw!1x9",'
  .. '"remark":"changed by the load test"}'

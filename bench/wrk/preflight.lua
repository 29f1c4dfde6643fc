-- A browser's preflight before a PATCH with a JSON body, from an allowed origin.
wrk.method = "OPTIONS"
wrk.path = "/api/user"
wrk.headers["Origin"] = "http://127.0.0.1"
wrk.headers["Access-Control-Request-Method"] = "PATCH"
wrk.headers["Access-Control-Request-Headers"] = "content-type"

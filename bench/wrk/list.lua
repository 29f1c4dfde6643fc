-- GET of the list, as a page of an allowed origin sends it.
wrk.method = "GET"
wrk.path = "/api/user"
wrk.headers["Origin"] = "http://127.0.0.1"
wrk.headers["Accept"] = "application/json, text/plain, */*"

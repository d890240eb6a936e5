-- POST of one small level record to the URL given to wrk (create). The request never changes, so wrk
-- formats it once per connection and no Lua code runs per request.

local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"name":"bench","description":"created by the benchmark","sortorder":1,"isactive":true,' ..
           '"createuserid":1,"updateuserid":1}'

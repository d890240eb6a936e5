-- POST of the JSON body in a file to the URL given to wrk (the creates):
--
--     wrk ... -s bench/lua/create.lua http://127.0.0.1:PORT/api/v2.0/levels -- BODY_FILE
--
-- The request never changes, so wrk formats it once per connection and no Lua code runs per request.

local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

function init(args)
   local file = args[1]
   if not file then
      error("create.lua: give the file of the body after --")
   end
   local f = assert(io.open(file, "rb"))
   wrk.body = f:read("*a")
   f:close()
end

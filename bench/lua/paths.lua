-- GET of a path picked at random, per request, among the lines of a file (read by key token, login):
--
--     wrk ... -s bench/lua/paths.lua http://127.0.0.1:PORT -- PATHS_FILE
--
-- Every request is formatted once, up front, so a request costs one table lookup.

local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

local counter = 0
local requests = {}

function setup(thread)
   counter = counter + 1
   thread:set("thread_no", counter)
end

function init(args)
   local file = args[1]
   if not file then
      error("paths.lua: give the file of paths after --")
   end
   for line in io.lines(file) do
      if line ~= "" then
         requests[#requests + 1] = wrk.format("GET", line)
      end
   end
   if #requests == 0 then
      error("paths.lua: no path in " .. file)
   end
   math.randomseed(os.time() * 1000 + (thread_no or 0) * 7919)
end

function request()
   return requests[math.random(#requests)]
end

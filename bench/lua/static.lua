-- A GET of the URL given to wrk, the same request every time (banner, list).

local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

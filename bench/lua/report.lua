-- Shared end-of-run report for the benchmark's wrk scripts: one machine-readable line that bench/run.sh
-- parses. Latencies are in microseconds; "status" counts answers with a status of 400 or more (wrk's own count),
-- the other error fields are socket errors.

function done(summary, latency, requests)
   local seconds = summary.duration / 1e6
   local e = summary.errors
   io.write(string.format(
      "BENCH_RESULT requests=%d duration_us=%d bytes=%d rps=%.2f" ..
      " lat_mean_us=%.1f lat_stdev_us=%.1f lat_max_us=%d" ..
      " lat_p50_us=%d lat_p90_us=%d lat_p99_us=%d lat_p999_us=%d" ..
      " err_connect=%d err_read=%d err_write=%d err_timeout=%d err_status=%d\n",
      summary.requests, summary.duration, summary.bytes, summary.requests / seconds,
      latency.mean, latency.stdev, latency.max,
      latency:percentile(50.0), latency:percentile(90.0), latency:percentile(99.0), latency:percentile(99.9),
      e.connect, e.read, e.write, e.timeout, e.status))
end

#!/usr/bin/env python3
"""The benchmark's report: reads what bench/run.sh measured, prints the tables, writes the results file.

    python3 bench/report.py FACTS RESULTS_JSON

FACTS is the file that bench/run.sh fills while it runs, one record a line, fields separated by tabs, in the
order things happened:

    set     NAME VALUE             a condition of the run (cores, duration, CPU split, start-up times...),
                                   wherever it stands in the file
    note    TEXT                   a note printed at the top and kept in the results
    fail    TEXT                   something that broke during the run (marks the run FAILED)
    heavy   NAME                   a heavy read that ran (in the order they ran)
    wrk     RUN LINE               wrk's BENCH_RESULT line of one run ("read#2")
    loadcpu RUN CHILDREN_TIMES     the CPU time of the load generator of RUN (bash's `times`, second line)
    cpu     RUN COUNT_KEYS TICKS   /proc counters before and after RUN: machine busy and total, service,
                                   backends (clock ticks), wall clock (us), ten numbers; COUNT_KEYS (comma-
                                   separated figures) add up to the requests or transactions of the run
    rss     RUN SAMPLED_KB HWM_KB  the service's peak memory during RUN
    stmts   RUN BEFORE AFTER       statements of the service's role counted around RUN
    pgbench RUN TPS LATENCY FAILED TRANSACTIONS
    count   NAME SUFFIX BEFORE AFTER REQUESTS BYTES   statements around the one-after-the-other requests
    logged  NAME COUNT             statements that one request logged

Every figure of a run is kept under "<scenario>#<repeat>.<figure>", the scenario's summary (the median, its
spread, the sums of the errors) under "<scenario>.<figure>"; numbers stay the strings they were printed as,
so that the table, the targets and the results file show the same digits.

Exit status: 0 when nothing failed (a missed target is no failure), 1 otherwise.
"""

import json
import os
import re
import sys

# ---- the scenarios: one row each ------------------------------------------------------------------------------
# key, table label ({many} is the connection count of scenario 6, {unrelated} the unrelated rows of 10 and 11),
# and the label of its row in the CPU table when it differs (the login's CPU counts the read beside it); in the
# order they run.
SCENARIOS = (
    ("banner", "1 banner", None),
    ("read", "2 read by token", None),
    ("list", "3 list jobsites", None),
    ("create", "4 create level", None),
    ("login", "5 login", "5 login + read beside"),
    ("login_read", "5 read beside login", None),
    ("many", "6 read, {many} conns", None),
    ("equipments", "7 equipment page", None),
    ("workorder", "8 work order by token", None),
    ("workorders", "9 work-order page", None),
    ("equipments_filled", "10 equipment page +{unrelated}", None),
    ("workorder_filled", "10 work order +{unrelated}", None),
    ("workorders_filled", "10 work-order page +{unrelated}", None),
    ("fuel", "11 fuel by token", None),
    ("fuel_filled", "11 fuel +{unrelated}", None),
    ("create_workorder", "12 create work order", None),
)
HEAVY = ("equipments", "workorder", "workorders", "equipments_filled", "workorder_filled", "workorders_filled")
# The same read without and with the unrelated rows: (without, with).
FILLED = (("equipments", "equipments_filled"), ("workorder", "workorder_filled"),
          ("workorders", "workorders_filled"), ("fuel", "fuel_filled"))

# ---- the targets: one row per condition -------------------------------------------------------------------------
# target id (rows with the same id and scenario make one target: its text is their wordings one after the
# other, and it is met when all of them are), scenario (HEAVY: each heavy read that ran), figure, comparison,
# bound (a number, the name of a condition in braces, or another figure of the scenario), wording ({v} the
# figure, {b} the bound, and any condition in braces). A target is listed when the figure of its first row is
# known (and its bound, when that is a condition); a figure that is missing shows "?" and misses.
TARGETS = (
    ("read.ratio", "read", "ratio", ">=", 1.0, "read by key token: {v} x pgbench >= 1.0"),
    ("read.cpu", "read", "svc_us", "<=", 30, "read by key token: service CPU {v} us per request <= 30"),
    ("list", "list", "ratio", ">=", 0.8, "list: {v} x pgbench >= 0.8"),
    ("create", "create", "ratio", ">=", 0.9, "create: {v} x pgbench >= 0.9"),
    ("login", "login", "rps", ">=", "{login_bound}", "login: {v}/s >= {b}/s"),
    ("login_read", "login_read", "p99_ms", "<", 50, "read beside the login: p99 {v} ms < 50"),
    ("many", "many", "errors", "==", 0, "{many_connections} connections: {v} errors"),
    ("many", "many", "p99_ms", "<", 50, ", p99 {v} ms < 50"),
    ("many", "many", "rss_mb", "<", 150, ", peak RSS {v} MB < 150"),
    ("heavy.ratio", HEAVY, "ratio", ">=", 0.8, "{name}: {v} x its pipelined pgbench >= 0.8"),
    ("heavy.stmts", HEAVY, "stmts_base", "==", "stmts_grown",
     "{name}: statements per request {v} with {heavy_rows} rows per relation, {b} with {grown_rows}"),
    ("heavy.stmts", HEAVY, "stmts_base", "==", "stmts_logged", " (one request logs {b})"),
    ("fuel", "fuel", "ratio", ">=", 0.8, "fuel by key token, no work orders of other fuels: {v} x its pipelined "
     "pgbench >= 0.8"),
    ("fuel_filled", "fuel_filled", "ratio", ">=", 0.8, "fuel by key token, {unrelated_rows} work orders of "
     "{unrelated_parents} other fuels: {v} x its pipelined pgbench >= 0.8"),
    ("create_workorder", "create_workorder", "ratio", ">=", 0.9, "work-order create: {v} x pgbench >= 0.9"),
    ("startup", "startup", "startup_migrated_ms", "<", 300, "start-up on the migrated database: {v} ms < 300"),
)

# The figures of a run that the summary takes the median of, sums, or takes the largest of.
MEDIAN_FIELDS = ("rps", "p50_ms", "p99_ms", "lat_mean_us", "lat_p90_us", "lat_p999_us", "pg_tps", "pg_latency_ms",
                 "ratio", "stmts", "busy_cores", "svc_cores", "pg_cores", "load_cores", "svc_us", "pg_us",
                 "pgb.busy_cores", "pgb.pg_cores", "pgb.load_cores", "pgb.pg_us")
SUM_FIELDS = ("requests", "socket_errors", "err_connect", "err_read", "err_write", "err_timeout", "non2xx",
              "pg_failed")
MAX_FIELDS = ("rss_mb", "lat_max_us")
# The figures of a run in the results file, and those of a summary.
RUN_FIELDS = ("requests", "rps", "p50_ms", "p99_ms", "lat_mean_us", "lat_p90_us", "lat_p999_us", "lat_max_us",
              "socket_errors", "err_connect", "err_read", "err_write", "err_timeout", "non2xx", "rss_mb", "stmts",
              "busy_cores", "svc_cores", "pg_cores", "load_cores", "svc_us", "pg_us", "pg_tps", "pg_latency_ms",
              "pg_failed", "ratio", "pgb.busy_cores", "pgb.pg_cores", "pgb.load_cores", "pgb.pg_us")
SUMMARY_FIELDS = (RUN_FIELDS + ("runs", "stmts_logged", "stmts_base", "stmts_grown", "bytes_base", "bytes_grown",
                                "rps_over_empty", "pg_tps_over_empty")
                  + tuple(f + ".spread" for f in MEDIAN_FIELDS))

NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")


def num(text):
    """A figure as a number (0 for anything that is none, as the shell's arithmetic takes it)."""
    try:
        return float(text)
    except (TypeError, ValueError):
        return 0.0


def fmt(decimals, value):
    return "%.*f" % (decimals, value)


def short_count(text):
    """A row count as the labels write it: 1000000 as 1M, 200000 as 200k."""
    n = int(num(text))
    for size, unit in ((1000000, "M"), (1000, "k")):
        if n >= size and n % (size // 10) == 0:
            return ("%.1f" % (n / size)).rstrip("0").rstrip(".") + unit
    return str(n)


def json_value(text):
    """A number as a number, anything else as a string, nothing as null."""
    if text is None or text == "":
        return None
    if NUMBER.match(text):
        return int(text) if "." not in text else float(text)
    return text


class Report:
    def __init__(self):
        self.cond = {}
        self.notes = []       # the conditions' notes, in order
        self.failures = []    # what broke, in the order it happened
        self.heavy_run = []
        self.res = {}
        self.load_cpu = {}    # run -> seconds of CPU of its load generator
        self.login_bound = ""

    # ---- reading the facts ---------------------------------------------------------------------------------

    def fail(self, text):
        self.failures.append(text)

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            records = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        # The conditions first (the CPU figures need the core count), then the rest in order.
        for fields in sorted(records, key=lambda r: r[0] != "set"):
            getattr(self, "on_" + fields[0])(*fields[1:])

    def on_set(self, name, value=""):
        self.cond[name] = value

    def on_note(self, text):
        self.notes.append(text)

    def on_fail(self, text):
        self.fail(text)

    def on_heavy(self, name):
        self.heavy_run.append(name)

    def on_logged(self, name, count):
        self.res[name + ".stmts_logged"] = count

    def on_wrk(self, key, line):
        res = self.res
        for kv in line.split()[1:]:
            name, _, value = kv.partition("=")
            res[key + "." + name] = value
        socket_errors = sum(int(num(res.get(key + "." + e))) for e in
                            ("err_connect", "err_read", "err_write", "err_timeout"))
        res[key + ".socket_errors"] = str(socket_errors)
        res[key + ".non2xx"] = res.get(key + ".err_status", "0")
        res[key + ".p50_ms"] = fmt(2, num(res.get(key + ".lat_p50_us")) / 1000)
        res[key + ".p99_ms"] = fmt(2, num(res.get(key + ".lat_p99_us")) / 1000)
        non2xx = int(num(res[key + ".non2xx"]))
        if socket_errors > 0 or non2xx > 0:
            self.fail("%s: %d socket errors (connect %s, read %s, write %s, timeout %s) and %d answers of status 400 "
                      "or more" % (key, socket_errors, res.get(key + ".err_connect"), res.get(key + ".err_read"),
                                   res.get(key + ".err_write"), res.get(key + ".err_timeout"), non2xx))
        if int(num(res.get(key + ".requests"))) == 0:
            self.fail(key + ": no request completed")

    def on_loadcpu(self, key, times):
        # bash's `times`: "0m1.234s 0m0.056s", the user and system time of the children
        seconds = 0.0
        for part in times.split():
            m = re.match(r"^(\d+)m([\d.,]+)s$", part)
            if m:
                seconds += int(m.group(1)) * 60 + float(m.group(2).replace(",", "."))
        self.load_cpu[key] = seconds

    def on_cpu(self, key, count_keys, ticks):
        b0, t0, s0, p0, w0, b1, t1, s1, p1, w1 = (num(t) for t in ticks.split())
        n = sum(num(self.res.get(k)) for k in count_keys.split(",") if k)
        cores = num(self.cond.get("cores"))
        hz = num(self.cond.get("clk_tck")) or 100
        wall = (w1 - w0) / 1e6
        if wall <= 0:
            wall = 1e-6
        busy = (b1 - b0) / (t1 - t0) * cores if t1 > t0 else 0
        svc = (s1 - s0) / hz
        pg = (p1 - p0) / hz
        # The load generators of the runs counted here (two wrk beside each other for the login).
        load = sum(self.load_cpu.get(k.rsplit(".", 1)[0], 0.0) for k in count_keys.split(",") if k)
        self.res[key + ".busy_cores"] = fmt(1, busy)
        self.res[key + ".svc_cores"] = fmt(1, svc / wall)
        self.res[key + ".pg_cores"] = fmt(1, pg / wall)
        self.res[key + ".load_cores"] = fmt(1, load / wall)
        self.res[key + ".svc_us"] = fmt(1, svc * 1e6 / n if n > 0 else 0)
        self.res[key + ".pg_us"] = fmt(1, pg * 1e6 / n if n > 0 else 0)

    def on_rss(self, key, sampled_kb, hwm_kb):
        self.res[key + ".rss_mb"] = fmt(1, max(num(sampled_kb), num(hwm_kb)) / 1024)

    def on_stmts(self, key, before, after):
        n = num(self.res.get(key + ".requests"))
        self.res[key + ".stmts"] = fmt(2, (num(after) - num(before)) / n if n > 0 else 0)

    def on_pgbench(self, key, tps, latency, failed, transactions):
        res = self.res
        res[key + ".pg_tps"] = fmt(2, num(tps))
        res[key + ".pg_latency_ms"] = latency
        res[key + ".pg_failed"] = failed or "0"
        res[key + ".pgb.transactions"] = transactions
        if num(res[key + ".pg_failed"]) > 0:
            self.fail("%s: pgbench saw %s failed transactions" % (key, res[key + ".pg_failed"]))
        if res.get(key + ".rps"):
            t = num(tps)
            res[key + ".ratio"] = fmt(3, num(res[key + ".rps"]) / t if t > 0 else 0)

    def on_count(self, name, suffix, before, after, requests, size):
        self.res["%s.stmts_%s" % (name, suffix)] = fmt(2, (num(after) - num(before)) / num(requests))
        self.res["%s.bytes_%s" % (name, suffix)] = size

    # ---- the summaries -------------------------------------------------------------------------------------

    def runs_of(self, name):
        repeats = int(num(self.cond.get("repeats")))
        return [i for i in range(1, repeats + 1) if self.res.get("%s#%d.requests" % (name, i))]

    def summarise(self, name):
        res = self.res
        repeats = range(1, int(num(self.cond.get("repeats"))) + 1)
        runs = self.runs_of(name)
        if not runs:
            return
        res[name + ".runs"] = str(len(runs))
        for field in MEDIAN_FIELDS:
            values = sorted(num(v) for v in (res.get("%s#%d.%s" % (name, i, field)) for i in repeats) if v)
            if not values:
                continue
            k = len(values)
            median = values[(k - 1) // 2] if k % 2 else (values[k // 2 - 1] + values[k // 2]) / 2
            spread = (values[-1] - values[0]) / 2 / abs(median) * 100 if median != 0 else 0
            res[name + "." + field] = "%.6g" % median
            res[name + "." + field + ".spread"] = "%.1f" % spread
        for field in SUM_FIELDS:
            res[name + "." + field] = str(sum(int(num(res.get("%s#%d.%s" % (name, i, field)))) for i in repeats))
        for field in MAX_FIELDS:
            values = [v for v in (res.get("%s#%d.%s" % (name, i, field)) for i in repeats) if v]
            if values:
                res[name + "." + field] = max(values, key=num)

    # ---- the targets ---------------------------------------------------------------------------------------

    def words(self, name):
        """The conditions that bounds and wordings may name."""
        c = self.cond
        heavy_rows = int(num(c.get("heavy_rows")))
        return dict(c, name=name, heavy_rows=heavy_rows, grown_rows=10 * heavy_rows,
                    login_bound=self.login_bound or "")

    def figure(self, name, field):
        if name == "startup":
            return self.cond.get(field) or None
        if field == "errors":
            if not self.res.get(name + ".rps"):
                return None
            return str(int(num(self.res.get(name + ".socket_errors"))) + int(num(self.res.get(name + ".non2xx"))))
        return self.res.get(name + "." + field) or None

    def bound(self, name, bound):
        if isinstance(bound, (int, float)):
            return str(bound)
        if bound.startswith("{"):
            return self.words(name).get(bound.strip("{}")) or None
        return self.figure(name, bound)

    @staticmethod
    def met(value, comparison, bound):
        if value is None or bound is None:
            return False
        try:
            a, b = float(value), float(bound)
        except ValueError:
            a, b = value, bound
        return {">=": a >= b, "<=": a <= b, "<": a < b, ">": a > b, "==": a == b}[comparison]

    def targets(self):
        """[(scenario, text, PASS or MISS)] in the order of the table, each heavy read in the order it ran."""
        out = []
        groups = []  # (target id, scenario, [rows]) in the table's order
        for row in TARGETS:
            tid, scenario = row[0], row[1]
            names = [n for n in self.heavy_run] if scenario is HEAVY else [scenario]
            for name in names:
                for g in groups:
                    if g[0] == tid and g[1] == name:
                        g[2].append(row)
                        break
                else:
                    groups.append((tid, name, [row]))
        # The heavy reads' targets go scenario by scenario, as they ran, where the table has its first.
        heavy = [g for g in groups if g[1] in self.heavy_run]
        rest = [g for g in groups if g[1] not in self.heavy_run]
        heavy.sort(key=lambda g: self.heavy_run.index(g[1]))
        first_heavy = next(i for i, r in enumerate(TARGETS) if r[1] is HEAVY)
        before = {r[0] for r in TARGETS[:first_heavy]}
        position = sum(1 for g in rest if g[0] in before)
        for tid, name, rows in rest[:position] + heavy + rest[position:]:
            # Listed when the figure is known, and the bound when it is a condition of the run.
            first = rows[0]
            if self.figure(name, first[2]) is None or (
                    isinstance(first[4], str) and first[4].startswith("{") and self.bound(name, first[4]) is None):
                continue
            text, ok = "", True
            for _, _, field, comparison, bound, wording in rows:
                v, b = self.figure(name, field), self.bound(name, bound)
                ok = ok and self.met(v, comparison, b)
                text += wording.format(**dict(self.words(name), v=v or "?", b=b or "?"))
            out.append((name, text, "PASS" if ok else "MISS"))
        return out

    # ---- the report ----------------------------------------------------------------------------------------

    def cell(self, key, decimals=2):
        v = self.res.get(key)
        if not v:
            return "-"
        text = fmt(decimals, num(v))
        s = self.res.get(key + ".spread")
        if s:
            text += " ±%.0f%%" % num(s)
        return text

    def run(self, results_file):
        c, res = self.cond, self.res
        hash_ms = c.get("hash_ms", "")
        self.login_bound = (fmt(2, 0.8 * num(c.get("bcrypt_threads")) / (num(hash_ms) / 1000))
                            if num(hash_ms) > 0 else "")
        order = [s[0] for s in SCENARIOS]
        label = {s[0]: s[1].format(many=c.get("many_connections"), unrelated=short_count(c.get("unrelated_rows")))
                 for s in SCENARIOS}
        cpu_label = {s[0]: s[2] or label[s[0]] for s in SCENARIOS}
        for name in order:
            self.summarise(name)
        for a, b in FILLED:
            for field in ("rps", "pg_tps"):
                without, with_rows = num(res.get(a + "." + field)), num(res.get(b + "." + field))
                if without > 0 and with_rows > 0:
                    res[b + "." + field + "_over_empty"] = fmt(3, with_rows / without)
        targets = self.targets()
        outcome = {}
        for name, _, result in targets:
            outcome[name] = "MISS" if result == "MISS" else outcome.get(name, "PASS")
        ran = [n for n in order if res.get(n + ".requests")]

        p = print
        p()
        p("Service benchmark: %s CPUs, %s runs of %ss per figure (median ±half the range), wrk %s threads (%s each "
          "beside the login), %s connections" % (c["cores"], c["repeats"], c["duration"], c["threads"],
                                                 c["pair_threads"], c["connections"]))
        p("CPU split: %s" % c["cpu_split"])
        p("PostgreSQL 15 throwaway cluster: fsync=off, synchronous_commit=off, full_page_writes=off, "
          "max_connections=400")
        p("Service: EVENT_LOOP_THREADS=%s, BCRYPT_COST=%s, BCRYPT_THREADS=%s; open-file limit %s"
          % (c["event_loops"], c["bcrypt_cost"], c["bcrypt_threads"], c["fd_limit"]))
        p("Load average before the runs: %s (anything else running here skews the rates; the CPU per request holds "
          "better)" % c["load_before"])
        for note in self.notes:
            p("Note: %s" % note)
        p()
        row = "%-22s %15s %13s %13s %7s %7s %15s %12s %12s %12s  %s"
        p(row % ("scenario", "req/s", "p50 ms", "p99 ms", "errors", "RSS MB", "pgbench tps", "ratio", "service us",
                 "postgres us", "result"))
        for name in ran:
            errors = int(num(res.get(name + ".socket_errors"))) + int(num(res.get(name + ".non2xx")))
            p(row % (label[name], self.cell(name + ".rps", 0), self.cell(name + ".p50_ms"),
                     self.cell(name + ".p99_ms"), errors, res.get(name + ".rss_mb") or "-",
                     self.cell(name + ".pg_tps", 0), self.cell(name + ".ratio", 3), self.cell(name + ".svc_us", 1),
                     self.cell(name + ".pg_us", 1), outcome.get(name, "-")))
        p("  errors: socket errors and answers of status 400 or more, over all runs; RSS: the peak of all runs")
        if res.get("many.p99_ms"):
            # Whose tail it is: a load generator short of CPU stamps its answers late.
            p("  %s: p99 %s ms while wrk used %s cores (%s threads on %s CPUs) and the service %s (of %s CPUs)"
              % (label["many"], res["many.p99_ms"], res.get("many.load_cores", "-"), c["threads"],
                 c["load_share"], res.get("many.svc_cores", "-"), c["svc_share"]))
        for name in ran:
            if res.get(name + ".pg_tps"):
                p("  pgbench %-17s average latency %s ms, failed transactions %s"
                  % (name, self.cell(name + ".pg_latency_ms", 3), res.get(name + ".pg_failed")))

        p()
        p("CPU during the runs (medians): cores busy (of %s), and CPU time per request (per transaction for pgbench);"
          % c["cores"])
        p('"postgres" is the backends that served the run; "load" the load generator itself (wrk, or pgbench in its')
        p("rows: %s threads on %s CPUs, %s of them beside the login); \"other\" the rest of the machine: the cluster's"
          % (c["threads"], c["load_share"], c["pair_threads"]))
        p("own processes, and whatever else runs there")
        cpu_row = "%-28s %10s %10s %10s %10s %7s %14s %14s"
        p(cpu_row % ("run", "machine", "service", "postgres", "load", "other", "service us", "postgres us"))
        for name in order:
            for run in (name, name + ".pgb"):
                if not res.get(run + ".busy_cores"):
                    continue
                pgb = run.endswith(".pgb")
                svc = 0 if pgb else num(res.get(run + ".svc_cores"))
                other = (num(res.get(run + ".busy_cores")) - svc - num(res.get(run + ".pg_cores"))
                         - num(res.get(run + ".load_cores")))
                other = fmt(1, max(other, 0))
                if pgb:
                    p(cpu_row % ("  pgbench " + name, self.cell(run + ".busy_cores", 1), "-",
                                 self.cell(run + ".pg_cores", 1), self.cell(run + ".load_cores", 1), other, "-",
                                 self.cell(run + ".pg_us", 1)))
                else:
                    p(cpu_row % (cpu_label[name], self.cell(run + ".busy_cores", 1),
                                 self.cell(run + ".svc_cores", 1), self.cell(run + ".pg_cores", 1),
                                 self.cell(run + ".load_cores", 1), other, self.cell(run + ".svc_us", 1),
                                 self.cell(run + ".pg_us", 1)))

        heavy_rows = int(num(c.get("heavy_rows")))
        if self.heavy_run:
            p()
            p("Statements per request of the heavy reads (pg_stat_statements; %s requests one after the other, and "
              "the wrk runs):" % c["probe_requests"])
            heavy_row = "%-28s %10s %16s %16s %16s %22s"
            p(heavy_row % ("scenario", "logged", "%d rows/relation" % heavy_rows,
                           "%d rows/relation" % (10 * heavy_rows), "wrk runs", "answer bytes"))
            for name in self.heavy_run:
                p(heavy_row % (label[name], res.get(name + ".stmts_logged") or "-",
                               res.get(name + ".stmts_base") or "-", res.get(name + ".stmts_grown") or "-",
                               self.cell(name + ".stmts", 2), "%s -> %s" % (res.get(name + ".bytes_base") or "-",
                                                                          res.get(name + ".bytes_grown") or "-")))
            p("  the pgbench ceiling of each sends the logged statements of one request with their parameters in one "
              "pipeline")

        pairs = [(a, b) for a, b in FILLED if res.get(b + ".rps")]
        if pairs:
            p()
            fills = ", ".join("%s in %s s" % (part, c["unrelated_fill_%s_s" % part]) for part in ("heavy", "fuel")
                              if c.get("unrelated_fill_%s_s" % part))
            p("Without and with %s unrelated rows (of %s other records) in each table that the read loads from "
              "(filled: %s):" % (c.get("unrelated_rows"), c.get("unrelated_parents"), fills))
            pair_row = "%-28s %14s %14s %9s %16s %16s %9s %11s"
            p(pair_row % ("scenario", "req/s without", "req/s with", "with/w.o", "pgbench without", "pgbench with",
                          "with/w.o", "statements"))
            for a, b in pairs:
                p(pair_row % (label[b], self.cell(a + ".rps", 0), self.cell(b + ".rps", 0),
                              res.get(b + ".rps_over_empty") or "-", self.cell(a + ".pg_tps", 0),
                              self.cell(b + ".pg_tps", 0), res.get(b + ".pg_tps_over_empty") or "-",
                              "%s -> %s" % (res.get(a + ".stmts_base") or "-", res.get(b + ".stmts_base") or "-")))
            p("  information, no target: the database's own cost of a bigger table shows in the pgbench columns")

        p()
        p("Targets:")
        for _, text, result in targets:
            p("  %-100s %s" % (text, result))
        if hash_ms:
            p("  (login bound: 0.8 x %s bcrypt threads / %s ms per hash at cost %s)"
              % (c["bcrypt_threads"], hash_ms, c["bcrypt_cost"]))
        p("start-up: first (empty database, every migration) %s ms; second (migrated) %s ms"
          % (c["startup_empty_ms"], c["startup_migrated_ms"]))

        self.write_json(results_file, ran, targets, outcome)
        repo = c.get("repo", "")
        shown = os.path.relpath(results_file, repo) if repo else results_file
        p()
        p("Results: %s" % shown)
        sys.stdout.flush()
        if self.failures:
            sys.stderr.write("\nFAILED:\n")
            for f in self.failures:
                sys.stderr.write("  - %s\n" % f)
            return 1
        p("OK: no errors (a MISS marks a target not reached; it does not fail the run)")
        return 0

    def fields(self, key, names):
        out = {}
        for field in names:
            v = self.res.get(key + "." + field)
            if v:
                out[field.replace(".", "_")] = json_value(v)
        return out

    def write_json(self, path, ran, targets, outcome):
        c = self.cond
        heavy_rows = int(num(c.get("heavy_rows")))
        scenarios = {}
        for name in ran:
            s = self.fields(name, SUMMARY_FIELDS)
            if name in outcome:
                s["result"] = outcome[name]
            s["repeats"] = [self.fields("%s#%d" % (name, i), RUN_FIELDS) for i in self.runs_of(name)]
            scenarios[name] = s
        startup_bound = next(r[4] for r in TARGETS if r[1] == "startup")
        doc = {
            "timestamp": c.get("stamp") or None,
            "commit": c.get("commit") or None,
            "cores": json_value(c.get("cores")),
            "pinned": c.get("pinned") == "1",
            "cpu_split": {"postgres": c.get("pg_cpus") or None, "service": c.get("svc_cpus") or None,
                          "load": c.get("load_cpus") or None},
            "wrk_threads": json_value(c.get("threads")),
            "connections": json_value(c.get("connections")),
            "many_connections": json_value(c.get("many_connections")),
            "duration_s": json_value(c.get("duration")),
            "repeats": json_value(c.get("repeats")),
            "warmup_s": json_value(c.get("warmup")),
            "scenarios_run": c.get("scenarios") or None,
            "event_loop_threads": json_value(c.get("event_loops")),
            "level_rows": json_value(c.get("level_rows")),
            "tokens": json_value(c.get("tokens")),
            "heavy": {"records": json_value(c.get("heavy_records")), "rows_per_relation": heavy_rows,
                      "grown_rows_per_relation": 10 * heavy_rows,
                      "probe_requests": json_value(c.get("probe_requests"))},
            "unrelated": {"rows": json_value(c.get("unrelated_rows")), "parents": json_value(c.get("unrelated_parents")),
                          "fill_heavy_s": json_value(c.get("unrelated_fill_heavy_s")),
                          "fill_fuel_s": json_value(c.get("unrelated_fill_fuel_s"))},
            "load_average_before": c.get("load_before") or None,
            "postgresql": {"fsync": False, "synchronous_commit": False, "full_page_writes": False,
                           "max_connections": 400},
            "bcrypt": {"cost": json_value(c.get("bcrypt_cost")), "threads": json_value(c.get("bcrypt_threads")),
                       "hash_ms": json_value(c.get("hash_ms")), "login_bound_rps": json_value(self.login_bound)},
            "startup_ms": {"empty": json_value(c.get("startup_empty_ms")),
                           "migrated": json_value(c.get("startup_migrated_ms")), "target_ms": startup_bound,
                           "result": outcome.get("startup")},
            "scenarios": scenarios,
            "targets": [{"scenario": n, "target": t, "result": r} for n, t, r in targets],
            "notes": [n for n in self.notes + self.failures if n],
            "status": "FAILED" if self.failures else "OK",
        }
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=2, ensure_ascii=False)
            f.write("\n")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: report.py FACTS RESULTS_JSON\n")
        return 2
    report = Report()
    report.read(argv[1])
    return report.run(argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))

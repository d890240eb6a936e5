#!/usr/bin/env bash
#
# bench/run.sh: load benchmark of the service. Installs what is missing, builds a release binary into
# build-bench/, starts a throwaway PostgreSQL cluster and the service on loopback, fills the tables, and runs
# every scenario with wrk, each several times and interleaved with its database ceiling (pgbench running the
# statements that the service sends for one request). PostgreSQL, the service and the load generators run on
# disjoint CPU sets. Prints a table of the figures (median and spread of the repeats) with their targets and
# writes them to bench/results/<timestamp>.json. Everything it starts is stopped, and the cluster deleted,
# however it ends.
#
# Exit status: 0 when no scenario saw an error (a missed target is not an error), 1 when one did or the run
# broke. See bench/README.md for the scenarios, the output and the knobs (BENCH_DURATION, BENCH_PIN...).

set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/pg-lib.sh
source scripts/pg-lib.sh

# ---- knobs ---------------------------------------------------------------------------------------------------

int_knob() {
    local name=$1 default=$2 min=$3 value
    value=${!name:-$default}
    if ! [[ $value =~ ^[0-9]+$ ]] || ((value < min)); then
        die "$name must be an integer of at least $min (got '$value')"
    fi
    printf '%s\n' "$value"
}

duration=$(int_knob BENCH_DURATION 10 1)
warmup=$(int_knob BENCH_WARMUP 2 0)
repeats=$(int_knob BENCH_REPEATS 3 1)
connections=$(int_knob BENCH_CONNECTIONS 64 1)
many_connections=$(int_knob BENCH_MANY_CONNECTIONS 1000 1)
level_rows=$(int_knob BENCH_LEVEL_ROWS 10000 1)
jobsite_rows=$(int_knob BENCH_JOBSITE_ROWS 100 3)
token_count=$(int_knob BENCH_TOKENS "$level_rows" 1)
login_timeout=$(int_knob BENCH_LOGIN_TIMEOUT 60 1)
heavy_rows=$(int_knob BENCH_HEAVY_ROWS 2 1)
heavy_records=60  # top-level rows of the heavy reads: more than one page of 50
probe_requests=$(int_knob BENCH_PROBE_REQUESTS 20 1)
unrelated_rows=$(int_knob BENCH_UNRELATED_ROWS 1000000 1)
unrelated_parents=1000  # the other records that the unrelated rows are spread over
((unrelated_parents <= unrelated_rows)) || unrelated_parents=$unrelated_rows
pin=$(int_knob BENCH_PIN 1 0)
scenarios=" ${BENCH_SCENARIOS:-1 2 3 4 5 6 7 8 9} "
service_wrapper=${BENCH_SERVICE_WRAPPER:-}
((token_count <= level_rows)) || token_count=$level_rows

want() {
    [[ $scenarios == *" $1 "* ]]
}

want_any() {  # NUMBER...: whether any of those scenarios is to run
    local n
    for n in "$@"; do want "$n" && return 0; done
    return 1
}

# ---- CPU sets ------------------------------------------------------------------------------------------------
# PostgreSQL, the service and the load generators (wrk, pgbench) each get their own share of the CPUs this
# script may use, so that the ratios compare the service with the database rather than measure who wins the
# cores: a third each, the load generators taking what is left (on 8 CPUs 3 / 3 / 2). BENCH_PIN=0 shares
# every CPU among the three, for comparison.

allowed_cpus() {  # the CPUs this process may run on, one per line
    local list range a b c
    list=$(awk '/^Cpus_allowed_list:/ { print $2; exit }' /proc/self/status 2>/dev/null || true)
    if [[ -z $list ]]; then
        seq 0 $(($(nproc 2>/dev/null || echo 1) - 1))
        return
    fi
    local -a ranges
    IFS=, read -r -a ranges <<<"$list"
    for range in "${ranges[@]}"; do
        if [[ $range == *-* ]]; then
            a=${range%-*} b=${range#*-}
            for ((c = a; c <= b; c++)); do printf '%s\n' "$c"; done
        else
            printf '%s\n' "$range"
        fi
    done
}

cpu_range_text() {  # CPU...: "0-4" or "0,2,4-6"
    awk 'BEGIN { ORS = "" }
        { if (NR > 1 && $1 == last + 1) { last = $1; next }
          if (NR > 1) { print (first == last ? first : first "-" last) "," }
          first = last = $1 }
        END { if (NR) print (first == last ? first : first "-" last) }' < <(printf '%s\n' "$@")
}

mapfile -t cpu_ids < <(allowed_cpus)
cores=${#cpu_ids[@]}
((cores >= 1)) || die "no CPU available"
pin_note=""
if ((pin)) && ! command -v taskset >/dev/null 2>&1; then
    pin=0
    pin_note="taskset is missing (util-linux): nothing pinned"
fi
if ((pin)) && ((cores < 3)); then
    pin=0
    pin_note="$cores CPUs cannot be split three ways: nothing pinned"
fi
if ((pin)); then
    load_share=$((cores - 2 * ((cores + 2) / 3)))
    ((load_share >= 1)) || load_share=1
    pg_share=$(((cores - load_share + 1) / 2))
    svc_share=$((cores - load_share - pg_share))
    pg_cpus=$(cpu_range_text "${cpu_ids[@]:0:pg_share}")
    svc_cpus=$(cpu_range_text "${cpu_ids[@]:pg_share:svc_share}")
    load_cpus=$(cpu_range_text "${cpu_ids[@]:pg_share+svc_share:load_share}")
    svc_pin=(taskset -c "$svc_cpus")
    load_pin=(taskset -c "$load_cpus")
    cpu_split="PostgreSQL CPUs $pg_cpus ($pg_share), service CPUs $svc_cpus ($svc_share), wrk and pgbench CPUs $load_cpus ($load_share)"
else
    pg_share=$cores svc_share=$cores load_share=$cores
    pg_cpus="" svc_cpus="" load_cpus=""
    svc_pin=() load_pin=()
    cpu_split="not pinned: PostgreSQL, the service, wrk and pgbench share the $cores CPUs"
fi

# The service's event loops and bcrypt pool follow its share; set EVENT_LOOP_THREADS or BCRYPT_THREADS to
# override (the service's own defaults are the same: one loop per CPU it may use, bcrypt on half of them).
event_loops=${EVENT_LOOP_THREADS:-$svc_share}
bcrypt_cost=${BCRYPT_COST:-12}
[[ $bcrypt_cost =~ ^[0-9]+$ ]] && ((bcrypt_cost >= 4 && bcrypt_cost <= 31)) || bcrypt_cost=12
bcrypt_threads=${BCRYPT_THREADS:-}
if ! [[ $bcrypt_threads =~ ^[0-9]+$ ]] || ((bcrypt_threads < 1 || bcrypt_threads > 4096)); then
    bcrypt_threads=$((svc_share / 2 > 0 ? svc_share / 2 : 1))
fi

# wrk and pgbench threads: one per CPU of the load generators' share, at most 8 when unpinned.
default_threads=$load_share
((pin)) || ((default_threads <= 8)) || default_threads=8
threads=$(int_knob BENCH_THREADS "$default_threads" 1)
((threads <= cores)) || die "BENCH_THREADS ($threads) is more than the $cores CPUs"
((threads <= connections)) || threads=$connections
# The concurrent read of scenario 5 runs beside the login: together they keep to the same threads.
pair_threads=$((threads / 2 > 0 ? threads / 2 : 1))

# ---- packages ------------------------------------------------------------------------------------------------

is_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null || true)
    [[ $'\n'$status$'\n' == *$'\n'installed$'\n'* ]]
}

install_missing() {
    local package
    local -a missing=() as_root=()
    for package in wrk postgresql-15 curl python3; do
        is_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]} > 0)) || return 0
    if [[ $(id -u) -eq 0 ]]; then
        as_root=(env)
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo env)
    else
        die "missing packages: ${missing[*]} (run as root, or install sudo)"
    fi
    say "installing: ${missing[*]}"
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update ||
        say "warning: apt-get update failed; trying the package lists at hand"
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y \
        --no-install-recommends "${missing[@]}" </dev/null
}

install_missing
# The build's own packages (compiler, libraries); does nothing when all are present.
scripts/install-deps.sh

# ---- build ---------------------------------------------------------------------------------------------------

build_dir="$repo/build-bench"
jobs=$(build_jobs)
say "building Run, seal and hashtime (Release) into build-bench/ with $jobs jobs"
mkdir -p "$build_dir"
if ! { cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --log-level=WARNING &&
    cmake --build "$build_dir" --target Run seal hashtime -j "$jobs"; } >"$build_dir/bench-build.log" 2>&1; then
    grep -E 'error|Error' "$build_dir/bench-build.log" | grep -v pragma | head -n 30 >&2 || true
    die "the build failed; full log in build-bench/bench-build.log"
fi
run_bin="$build_dir/Run"
seal_bin="$build_dir/seal"
hashtime_bin="$build_dir/hashtime"

# ---- process bookkeeping and cleanup -------------------------------------------------------------------------

cluster=""
workdir=""
service_pid=""
sampler_pid=""
declare -a load_pids=()

stop_pid() {  # PID GRACE_SECONDS: TERM, then KILL after the grace time
    local pid=$1 grace=$2 i
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < grace * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

stop_sampler() {
    if [[ -n $sampler_pid ]]; then
        stop_pid "$sampler_pid" 2
        sampler_pid=""
    fi
}

stop_service() {
    if [[ -n $service_pid ]]; then
        # The server lets in-flight requests finish for up to 30 s after the signal.
        stop_pid "$service_pid" 40
        service_pid=""
    fi
}

# shellcheck disable=SC2317 # called from the EXIT trap
cleanup() {
    local pid
    set +e
    for pid in "${load_pids[@]}"; do
        stop_pid "$pid" 5
    done
    load_pids=()
    stop_sampler
    stop_service
    if [[ -n $cluster ]]; then
        pg_cluster_remove "$cluster"
        cluster=""
    fi
    if [[ -n $workdir && -d $workdir ]]; then
        rm -rf -- "$workdir"
        workdir=""
    fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- limits --------------------------------------------------------------------------------------------------

fd_note=""
if ! ulimit -n 65536 2>/dev/null; then
    hard=$(ulimit -Hn)
    if [[ $hard != unlimited ]] && ((hard < 65536)); then
        ulimit -n "$hard" 2>/dev/null || true
        fd_note="open-file limit: 65536 refused (hard limit $hard); running with $(ulimit -n)"
    else
        ulimit -n 65536 2>/dev/null || true
    fi
fi
fd_limit=$(ulimit -n)
if [[ $fd_limit != unlimited ]] && ((fd_limit < many_connections + 1000)); then
    die "open-file limit $fd_limit is too low for $many_connections connections"
fi

# ---- database ------------------------------------------------------------------------------------------------

workdir=$(mktemp -d /tmp/bench-run.XXXXXXXX)
results_tmp="$workdir/results"
mkdir -p "$results_tmp"

cluster=$(pg_make_temp_dir bench-pg)
say "starting a throwaway PostgreSQL cluster in $cluster"
pg_super_password=$(pg_random_hex 16)
# pg_stat_statements counts the statements of the heavy reads; it tracks nothing until they run. The log
# prefix names the role, so that the statements of one request can be picked out of the log.
pg_throwaway_setup "$cluster" postgres "$pg_super_password" \
    max_connections=400 shared_buffers=256MB shared_preload_libraries=pg_stat_statements \
    pg_stat_statements.track=none "log_line_prefix=%m [%p] %u@%d "
pg_port=$(pg_cluster_port "$cluster")
postmaster_pid=$(head -n 1 "$cluster/data/postmaster.pid")
pg_log="$cluster/postgres.log"

if ((pin)); then
    # The postmaster and the processes it has started; backends forked later inherit the set.
    for pid in "$postmaster_pid" $(ps -o pid= --ppid "$postmaster_pid"); do
        taskset -a -cp "$pg_cpus" "$pid" >/dev/null 2>&1 || true
    done
fi

db_user=bench_service
db_name=bench
db_password=$(pg_random_hex 16)
pg_cluster_psql "$cluster" <<SQL
CREATE ROLE "$db_user" LOGIN PASSWORD $(pg_sql_literal "$db_password");
CREATE DATABASE "$db_name" OWNER "$db_user";
SQL
pg_cluster_psql "$cluster" -d "$db_name" -c 'CREATE EXTENSION pg_stat_statements'

psql_bin=$(pg_bin psql)
pgbench_bin=$(pg_bin pgbench)

db_psql() {  # psql as the service's role, over TCP like the service
    PGPASSWORD=$db_password "$psql_bin" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" \
        -U "$db_user" -d "$db_name" "$@"
}

super_psql() {  # psql as the cluster's superuser in the service's database
    pg_cluster_psql "$cluster" -d "$db_name" "$@"
}

pg_setting() {  # NAME VALUE: changes a server setting for every session, at its next statement
    super_psql -At -c "ALTER SYSTEM SET $1 = $(pg_sql_literal "$2")" -c 'SELECT pg_reload_conf()' >/dev/null
    sleep 0.3  # sessions read the configuration between statements, after the signal
}

# ---- the service ---------------------------------------------------------------------------------------------

api_key=$(head -c 32 /dev/urandom | base64 -w 0)
service_port=$(pg_free_port)
base_url="http://127.0.0.1:$service_port"
service_log="$workdir/service.log"
svc_dir="$workdir/service"
mkdir -p "$svc_dir"

# One GET of the banner over bash's own TCP client (no process start, so the start-up figure is not padded).
banner_answers() {
    local line=""
    { exec 3<>"/dev/tcp/127.0.0.1/$service_port"; } 2>/dev/null || return 1
    printf 'GET /api/v2.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3 2>/dev/null || {
        exec 3>&-
        return 1
    }
    IFS= read -r -t 5 line <&3 || true
    exec 3>&-
    [[ $line == "HTTP/1.1 200"* ]]
}

usec_now() {
    local t=$EPOCHREALTIME
    printf '%s\n' "${t//[.,]/}"
}

service_env=(LOG_LEVEL=notice APP_ENV=production DATABASE_HOST=127.0.0.1 DATABASE_PORT="$pg_port"
    DATABASE_USERNAME="$db_user" DATABASE_PASSWORD="$db_password" DATABASE_NAME="$db_name" API_KEY="$api_key"
    EVENT_LOOP_THREADS="$event_loops" BCRYPT_THREADS="$bcrypt_threads" BCRYPT_COST="$bcrypt_cost")

# Starts the service and waits for its first banner answer; sets service_pid and startup_ms.
startup_ms=""
start_service() {
    local t0 t1 deadline status
    local -a wrapper=()
    [[ -z $service_wrapper ]] || read -r -a wrapper <<<"$service_wrapper"
    t0=${EPOCHREALTIME//[.,]/}
    (
        cd "$svc_dir"
        exec env "${service_env[@]}" "${svc_pin[@]}" "${wrapper[@]}" "$run_bin" serve \
            --hostname 127.0.0.1 --port "$service_port"
    ) >>"$service_log" 2>&1 &
    service_pid=$!
    deadline=$((t0 + (${#wrapper[@]} > 0 ? 300 : 60) * 1000000))
    while ! banner_answers; do
        if ! kill -0 "$service_pid" 2>/dev/null; then
            status=0
            wait "$service_pid" 2>/dev/null || status=$?
            service_pid=""
            tail -n 30 "$service_log" >&2 || true
            die "the service ended during start-up with status $status (log above)"
        fi
        ((${EPOCHREALTIME//[.,]/} < deadline)) || die "the service did not answer the banner within the start-up deadline"
    done
    t1=${EPOCHREALTIME//[.,]/}
    startup_ms=$(awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1000 }')
}

say "starting the service on an empty database (every migration runs)"
start_service
startup_empty_ms=$startup_ms
say "first start (empty database): $startup_empty_ms ms"
stop_service
start_service
startup_migrated_ms=$startup_ms
say "second start (migrated database): $startup_migrated_ms ms"

# The route table tells which collections the service serves: a scenario whose collection is missing is
# skipped with a note.
routes_file="$workdir/routes.txt"
if ! (cd "$svc_dir" && env "${service_env[@]}" LOG_LEVEL=error "$run_bin" routes) >"$routes_file" 2>>"$service_log"; then
    die "\"Run routes\" failed (log in $service_log)"
fi
serves() {  # METHOD PATH: whether the route table has that route (PATH as the table writes it, without "api/v2.0")
    grep -Eq "^\| *$1 +\| */?api/v2\.0/$2 *\|" "$routes_file"
}

# ---- data ----------------------------------------------------------------------------------------------------

say "filling \"level\" with $level_rows rows and \"jobSite\" up to $jobsite_rows rows"
db_psql <<SQL
INSERT INTO "level" ("name","description","sortOrder","isActive","createDate","createUserId","updateDate","updateUserId")
SELECT 'Level ' || g, 'Benchmark level number ' || g, g, g % 2 = 0, now(), -1, now(), -1
FROM generate_series(1, $level_rows) AS g;
INSERT INTO "jobSite" ("name","description","sortOrder","createDate","createUserId","updateDate","updateUserId")
SELECT 'SITE ' || g, 'Benchmark job site number ' || g, g, now(), -1, now(), -1
FROM generate_series((SELECT count(*) FROM "jobSite") + 1, $jobsite_rows) AS g;
ANALYZE "level";
ANALYZE "jobSite";
SQL
level_min=$(db_psql -At -c 'SELECT min("id") FROM "level"')
level_max=$(db_psql -At -c 'SELECT max("id") FROM "level"')
level_count=$(db_psql -At -c 'SELECT count(*) FROM "level"')
jobsite_count=$(db_psql -At -c 'SELECT count(*) FROM "jobSite"')
((level_count == level_rows && level_max - level_min + 1 == level_rows)) ||
    die "\"level\" holds $level_count rows with ids $level_min..$level_max, expected $level_rows contiguous ids"

percent_encode() {
    sed -e 's#%#%25#g' -e 's#/#%2F#g' -e 's#+#%2B#g' -e 's#=#%3D#g'
}

say "sealing $token_count key tokens"
read_paths="$workdir/read.paths"
mapfile -t token_ids < <(db_psql -At -c "SELECT \"id\" FROM \"level\" ORDER BY random() LIMIT $token_count")
API_KEY=$api_key "$seal_bin" "${token_ids[@]}" | percent_encode | sed 's#^#/api/v2.0/levels/#' >"$read_paths"
(($(wc -l <"$read_paths") == token_count)) || die "the seal tool gave fewer tokens than asked"
login_paths="$workdir/login.paths"
login_tokens=()
for ((i = 0; i < 16; i++)); do login_tokens+=("bench:secret"); done
API_KEY=$api_key "$seal_bin" "${login_tokens[@]}" | percent_encode | sed 's#^#/api/v2.0/users/login/#' >"$login_paths"

http_status() {  # METHOD PATH [BODY]: prints the status code; the body goes to $workdir/probe.body
    local -a args=(-sS -o "$workdir/probe.body" -w '%{http_code}' --max-time 60 -X "$1")
    if [[ $# -gt 2 ]]; then
        args+=(-H 'Content-Type: application/json' --data-binary "$3")
    fi
    curl "${args[@]}" "$base_url$2" 2>/dev/null || printf '000'
}

users_note=""
have_users=0
if want 5; then
    code=$(http_status GET /api/v2.0/users)
    if [[ $code == 200 ]]; then
        code=$(http_status POST /api/v2.0/users \
            '{"username":"bench","password":"secret","division":{},"location":{},"gate":{}}')
        if [[ $code == 201 ]]; then
            have_users=1
        else
            users_note="creating the user \"bench\" answered $code; login not measured"
        fi
    else
        users_note="the users collection is not served yet (GET /api/v2.0/users answered $code); login skipped"
    fi
    [[ -z $users_note ]] || say "$users_note"
fi

# The heavy reads need the equipment and work-order collections, the fuel read the fuels; the route table
# tells whether they are served. The heavy rows: $heavy_records pieces of equipment and as many work orders,
# every link set, with $heavy_rows rows in each relation that the service loads with them
# (bench/sql/heavy.sql); the work-order create takes its links from the first of those work orders.
heavy_note=""
have_equipment=0
have_workorders=0
have_fuels=0
workorder_path=""
if want_any 7 8 9 10 11 12; then
    if serves GET equipments; then have_equipment=1; fi
    if serves GET workorders && serves GET 'workorders/:x'; then have_workorders=1; fi
    if serves GET 'fuels/:x'; then have_fuels=1; fi
    missing=()
    if want_any 7 10 && ((!have_equipment)); then missing+=("equipments"); fi
    if want_any 8 9 10 12 && ((!have_workorders)); then missing+=("workorders"); fi
    if want 11 && ((!have_fuels)); then missing+=("fuels"); fi
    if ((${#missing[@]})); then
        heavy_note="not served yet (route table): ${missing[*]}; their scenarios are skipped"
        say "$heavy_note"
    fi
fi
if want_any 7 8 9 10 12; then
    if ((have_equipment || have_workorders)); then
        say "filling the heavy reads: $heavy_records records each, $heavy_rows rows in each of their relations"
        db_psql -v records="$heavy_records" -v add="$heavy_rows" -f "$repo/bench/sql/heavy.sql"
    fi
    if ((have_workorders)); then
        workorder_id=$(db_psql -At -c 'SELECT min("id") FROM "workOrder"')
        workorder_path="/api/v2.0/workorders/$(API_KEY=$api_key "$seal_bin" "$workorder_id" | percent_encode)"
    fi
fi

# ---- measuring -----------------------------------------------------------------------------------------------
# What is measured goes into the facts file, one record a line with tab-separated fields, in the order it
# happens; bench/report.py turns it into the figures, the medians, the verdicts, the tables and the results
# file (its header lists the records).

facts="$workdir/facts"
: >"$facts"
failed=0

fact() {  # KIND FIELD...: one record
    local IFS=$'\t'
    printf '%s\n' "$*" >>"$facts"
}

fail() {
    failed=1
    fact fail "$*"
    say "FAILED: $*"
}

service_alive() {
    if [[ -z $service_pid ]] || ! kill -0 "$service_pid" 2>/dev/null; then
        tail -n 30 "$service_log" >&2 || true
        fail "the service is no longer running (log above)"
        service_pid=""
        return 1
    fi
}

# Peak resident memory of the service during one run: the kernel's high-water mark, reset before the run
# where the kernel lets us, together with the maximum of VmRSS sampled every 100 ms.
hwm_reset=0
rss_sampler() {
    local pid=$1 out=$2 max=0 key value _
    while kill -0 "$pid" 2>/dev/null; do
        while read -r key value _; do
            if [[ $key == VmRSS: ]] && ((value > max)); then max=$value; fi
        done <"/proc/$pid/status" 2>/dev/null || true
        printf '%s\n' "$max" >"$out"
        sleep 0.1
    done
}

start_sampler() {
    hwm_reset=0
    if { printf '5' >"/proc/$service_pid/clear_refs"; } 2>/dev/null; then hwm_reset=1; fi
    printf '0\n' >"$workdir/rss.max"
    rss_sampler "$service_pid" "$workdir/rss.max" &
    sampler_pid=$!
}

stop_sampler_into() {  # RUN...: records the peak memory of those runs
    local sampled hwm=0 key value run
    stop_sampler
    sampled=$(cat "$workdir/rss.max" 2>/dev/null || echo 0)
    if ((hwm_reset)) && [[ -r /proc/$service_pid/status ]]; then
        while read -r key value _; do
            [[ $key != VmHWM: ]] || hwm=$value
        done <"/proc/$service_pid/status"
    fi
    for run in "$@"; do fact rss "$run" "$sampled" "$hwm"; done
}

# CPU time during a run, from /proc (clock ticks): the whole machine, the service's process, and the
# PostgreSQL backends of the service's role (the service's sessions, or pgbench's): those alive, from their
# own counters, and those that ended during the run (pgbench's, when it disconnects), from the time the
# postmaster collected from its ended children. It tells whether the machine was saturated, and what one
# request costs each side, which holds even on a busy machine.
clk_tck=$(getconf CLK_TCK 2>/dev/null || echo 100)
cpu_ticks=()  # machine busy, machine total, service, backends, wall clock

read_cpu_ticks() {
    local line p svc=0 pg=0 title
    local -a f
    read -r line </proc/stat
    read -r -a f <<<"${line#cpu }"
    local busy=$((f[0] + f[1] + f[2] + f[5] + f[6] + f[7]))
    local total=$((busy + f[3] + f[4]))
    if [[ -n $service_pid ]] && { read -r line <"/proc/$service_pid/stat"; } 2>/dev/null; then
        read -r -a f <<<"${line##*) }"
        svc=$((f[11] + f[12]))
    fi
    if { read -r line <"/proc/$postmaster_pid/stat"; } 2>/dev/null; then
        read -r -a f <<<"${line##*) }"
        pg=$((f[13] + f[14]))
        for p in /proc/[0-9]*; do
            { read -r line <"$p/stat"; } 2>/dev/null || continue
            [[ $line == *"(postgres)"* ]] || continue
            read -r -a f <<<"${line##*) }"
            [[ ${f[1]} == "$postmaster_pid" ]] || continue
            title=""
            { IFS= read -r -d '' title <"$p/cmdline"; } 2>/dev/null || true
            [[ $title == "postgres: $db_user $db_name "* ]] || continue
            pg=$((pg + f[11] + f[12]))
        done
    fi
    cpu_ticks=("$busy" "$total" "$svc" "$pg" "$(usec_now)")
}

role_backends() {  # the live backends of the service's role
    local p n=0 title
    for p in /proc/[0-9]*; do
        title=""
        { IFS= read -r -d '' title <"$p/cmdline"; } 2>/dev/null || true
        [[ $title == "postgres: $db_user $db_name "* ]] && n=$((n + 1))
    done
    printf '%s\n' "$n"
}

cpu_start=()
cpu_mark() {
    read_cpu_ticks
    cpu_start=("${cpu_ticks[@]}")
}

cpu_done() {  # RUN COUNT_FIGURE,...: records the counters since cpu_mark; the figures add up to the requests
    read_cpu_ticks
    fact cpu "$1" "$2" "${cpu_start[*]} ${cpu_ticks[*]}"
}

# SQL statements that the service's role sent, from pg_stat_statements (tracking on for the heavy reads).
track_statements=0
statements_sent() {
    super_psql -At -c "SELECT coalesce(sum(s.calls), 0) FROM pg_stat_statements s
        JOIN pg_roles r ON r.oid = s.userid JOIN pg_database d ON d.oid = s.dbid
        WHERE r.rolname = $(pg_sql_literal "$db_user") AND d.datname = $(pg_sql_literal "$db_name")"
}

statements_before=0
statements_mark() {
    ((track_statements)) || return 0
    statements_before=$(statements_sent)
}

statements_done() {  # RUN: records the statements sent since statements_mark
    ((track_statements)) || return 0
    fact stmts "$1" "$statements_before" "$(statements_sent)"
}

# Runs a load generator and writes the CPU time it used into a file: CPU_FILE COMMAND... (bash's `times`: the
# shell's own user and system time, then on the second line those of its children)
# shellcheck disable=SC2016 # expanded by the inner shell
timed_load=(bash -c '"${@:2}"; status=$?; times >"$1"; exit "$status"' timed_load)

# Runs wrk on the load generators' CPUs in the background; sets wrk_pid.
# RUN CONNECTIONS THREADS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]
wrk_pid=""
start_wrk() {
    local key=$1 conns=$2 nthreads=$3 timeout_s=$4 script=$5 url=$6
    shift 6
    local -a extra=()
    (($# == 0)) || extra=(-- "$@")
    rm -f "$results_tmp/$key.wrk.cpu"
    timeout --signal=INT --kill-after=10 $((duration + timeout_s + 30)) \
        "${load_pin[@]}" "${timed_load[@]}" "$results_tmp/$key.wrk.cpu" \
        wrk --latency -c "$conns" -t "$nthreads" -d "${duration}s" --timeout "${timeout_s}s" \
        -s "$repo/bench/lua/$script" "$url" "${extra[@]}" >"$results_tmp/$key.wrk.txt" 2>&1 &
    wrk_pid=$!
    load_pids+=("$wrk_pid")
}

finish_wrk() {  # RUN PID: waits for that wrk and records its report line and its CPU time
    local key=$1 pid=$2 line status=0 p
    wait "$pid" || status=$?
    local -a keep=()
    for p in "${load_pids[@]}"; do [[ $p == "$pid" ]] || keep+=("$p"); done
    load_pids=("${keep[@]}")
    line=$(grep -m1 '^BENCH_RESULT ' "$results_tmp/$key.wrk.txt" || true)
    if [[ -z $line ]]; then
        cat "$results_tmp/$key.wrk.txt" >&2 || true
        fail "$key: wrk gave no result (status $status)"
        return 1
    fi
    fact wrk "$key" "$line"
    [[ ! -s $results_tmp/$key.wrk.cpu ]] || fact loadcpu "$key" "$(tail -n 1 "$results_tmp/$key.wrk.cpu")"
}

pause() {  # lets the sockets of the last run close before the next one starts
    sleep 0.5
}

warm_wrk() {  # CONNECTIONS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]: load that is not measured
    ((warmup > 0)) || return 0
    # The loops open their database sessions and prepare their statements.
    timeout --signal=INT --kill-after=10 $((warmup + 30)) \
        "${load_pin[@]}" wrk -c "$1" -t "$threads" -d "${warmup}s" --timeout "${2}s" -s "$repo/bench/lua/$3" "$4" \
        ${5:+-- "${@:5}"} >/dev/null 2>&1 || true
    pause
}

measure_wrk() {  # RUN CONNECTIONS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]: one measured run
    local key=$1
    say "$key: wrk, $2 connections, $threads threads, ${duration}s"
    start_sampler
    statements_mark
    cpu_mark
    start_wrk "$key" "$2" "$threads" "${@:3}"
    finish_wrk "$key" "$wrk_pid" || true
    cpu_done "$key" "$key.requests"
    statements_done "$key"
    stop_sampler_into "$key"
    service_alive || return 1
    pause
}

# pgbench at the scenario's concurrency, on the load generators' CPUs: RUN SCRIPT_FILE [PGBENCH ARG...].
# Records its transactions per second, average latency (its per-transaction log is too coarse below a
# millisecond to give percentiles), failed and processed transactions, and the CPU counters under RUN.pgb.
measure_pgbench() {
    local key=$1 script=$2 out status=0 tps i before
    shift 2
    out="$results_tmp/$key.pgbench.txt"
    say "$key: pgbench, $connections clients, $threads threads, ${duration}s"
    before=$(role_backends)
    rm -f "$out.cpu"
    cpu_mark
    PGPASSWORD=$db_password timeout --kill-after=10 $((duration + 60)) \
        "${load_pin[@]}" "${timed_load[@]}" "$out.cpu" "$pgbench_bin" -h 127.0.0.1 -p "$pg_port" -U "$db_user" \
        -n -M prepared -c "$connections" -j "$threads" -T "$duration" -f "$script" "$@" "$db_name" >"$out" 2>&1 ||
        status=$?
    # pgbench's backends end after it: their time counts once the postmaster has collected them.
    for ((i = 0; i < 40; i++)); do
        (($(role_backends) <= before)) && break
        sleep 0.05
    done
    read_cpu_ticks
    tps=$(awk '/^tps = / { print $3; exit }' "$out")
    if ((status != 0)) || [[ -z $tps ]]; then
        tail -n 20 "$out" >&2 || true
        fail "$key: pgbench failed (status $status)"
        return 1
    fi
    fact pgbench "$key" "$tps" "$(awk '/^latency average = / { print $4; exit }' "$out")" \
        "$(awk '/^number of failed transactions:/ { print $5; exit }' "$out")" \
        "$(awk '/^number of transactions actually processed:/ { print $6; exit }' "$out")"
    [[ ! -s $out.cpu ]] || fact loadcpu "$key.pgb" "$(tail -n 1 "$out.cpu")"
    fact cpu "$key.pgb" "$key.pgb.transactions" "${cpu_start[*]} ${cpu_ticks[*]}"
    pause
}

# A scenario: a warm-up, then the repeats, each a wrk run followed by its pgbench ceiling when `ceiling`
# (the pgbench script file and its arguments) is set. NAME CONNECTIONS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]
ceiling=()
repeat_scenario() {
    local name=$1 i
    shift
    warm_wrk "$@"
    for ((i = 1; i <= repeats; i++)); do
        measure_wrk "$name#$i" "$@" || break
        if ((${#ceiling[@]})); then measure_pgbench "$name#$i" "${ceiling[@]}" || break; fi
    done
}

probe() {  # NAME EXPECTED_STATUS METHOD PATH [BODY]: one request before the load, checked by hand
    local name=$1 expected=$2 code
    shift 2
    code=$(http_status "$@")
    if [[ $code != "$expected" ]]; then
        fail "$name: probe $1 $2 answered $code, expected $expected: $(head -c 300 "$workdir/probe.body" 2>/dev/null)"
        return 1
    fi
}

# The statements that one request sends, as PostgreSQL logged them, made into a pgbench script that sends
# them with the same parameters in one pipeline. NAME EXPECTED_STATUS METHOD PATH [BODY]: writes
# $workdir/NAME.sql and sets `ceiling` to it with its -D definitions, and records how many there are.
capture_statements() {
    local name=$1 expected=$2 offset code
    shift 2
    offset=$(stat -c %s "$pg_log")
    pg_setting log_statement all
    code=$(http_status "$@")
    pg_setting log_statement none
    if [[ $code != "$expected" ]]; then
        fail "$name: the request whose statements are logged answered $code, expected $expected"
        return 1
    fi
    tail -c +$((offset + 1)) "$pg_log" >"$workdir/$name.log"
    perl -e '
        my ($user, $sql_file, $defs_file) = @ARGV[0 .. 2];
        my (@sql, @params);
        open my $log, "<", $ARGV[3] or die "$ARGV[3]: $!";
        while (<$log>) {
            chomp;
            if (/ \Q$user\E LOG:  (?:execute [^:]*|statement): (.*)$/) {
                push @sql, $1;
                push @params, [];
            } elsif (/ \Q$user\E DETAIL:  parameters: (.*)$/ && @sql) {
                my $text = $1;
                while ($text =~ /\$(\d+) = (?:NULL|\x27((?:[^\x27]|\x27\x27)*)\x27)/g) {
                    my ($n, $v) = ($1, $2);
                    die "a NULL parameter cannot be given to pgbench\n" unless defined $v;
                    $v =~ s/\x27\x27/\x27/g;
                    $params[-1][$n] = $v;
                }
            }
        }
        die "no statement logged\n" unless @sql;
        open my $out, ">", $sql_file or die;
        open my $defs, ">", $defs_file or die;
        print $out "\\startpipeline\n";
        for my $i (0 .. $#sql) {
            my $s = $sql[$i];
            my $k = $i + 1;
            $s =~ s/\$(\d+)/:s${k}_$1/g;
            print $out "$s;\n";
            for my $n (1 .. $#{ $params[$i] }) {
                print $defs "s${k}_$n=$params[$i][$n]\n" if defined $params[$i][$n];
            }
        }
        print $out "\\endpipeline\n";
        print scalar(@sql), "\n";
    ' "$db_user@$db_name" "$workdir/$name.sql" "$workdir/$name.defs" "$workdir/$name.log" >"$workdir/$name.count" ||
        { fail "$name: the statements of one request could not be read from the PostgreSQL log"; return 1; }
    fact logged "$name" "$(cat "$workdir/$name.count")"
    local -a defs=()
    local line
    while IFS= read -r line; do defs+=(-D "$line"); done <"$workdir/$name.defs"
    ceiling=("$workdir/$name.sql" "${defs[@]}")
}

# Statements per request, exactly: PROBE_REQUESTS requests one after the other on one connection, and the
# statements that pg_stat_statements counted meanwhile. NAME PATH SUFFIX: records them with the answer's size
# as NAME.stmts_SUFFIX and NAME.bytes_SUFFIX.
count_statements() {
    local name=$1 path=$2 suffix=$3 before after i codes
    local -a urls=()
    for ((i = 0; i < probe_requests; i++)); do urls+=(-o /dev/null "$base_url$path"); done
    before=$(statements_sent)
    codes=$(curl -sS -w '%{http_code} %{size_download}\n' --max-time 120 "${urls[@]}" 2>/dev/null || true)
    after=$(statements_sent)
    if [[ $(grep -c '^200 ' <<<"$codes") != "$probe_requests" ]]; then
        fail "$name: $probe_requests requests to count statements were not all answered 200: $(sort <<<"$codes" | uniq -c | head -n 3 | tr '\n' ' ')"
        return 1
    fi
    fact count "$name" "$suffix" "$before" "$after" "$probe_requests" "$(awk 'NR == 1 { print $2 }' <<<"$codes")"
}

say "PostgreSQL runs with fsync, synchronous_commit and full_page_writes off (throwaway cluster)"
say "CPU split: $cpu_split; the service runs $event_loops event loops"
[[ -z $pin_note ]] || say "note: $pin_note"
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

if want 1; then
    if probe banner 200 GET /api/v2.0; then
        [[ $(cat "$workdir/probe.body") == "Halvorn Mobile Services Version 2.0" ]] ||
            fail "banner: unexpected body: $(head -c 200 "$workdir/probe.body")"
        ceiling=()
        repeat_scenario banner "$connections" 5 static.lua "$base_url/api/v2.0"
    fi
fi

if want 2; then
    first_read=$(head -n 1 "$read_paths")
    if probe read 200 GET "$first_read"; then
        grep -q '"sortorder"' "$workdir/probe.body" || fail "read: the answer is no level: $(head -c 200 "$workdir/probe.body")"
        ceiling=("$repo/bench/pgbench/read.sql" -D "minid=$level_min" -D "maxid=$level_max")
        repeat_scenario read "$connections" 5 paths.lua "$base_url" "$read_paths"
    fi
fi

if want 3; then
    if probe list 200 GET /api/v2.0/jobsites; then
        listed=$(grep -o '"sortorder"' "$workdir/probe.body" | wc -l || true)
        ((listed == jobsite_count)) || fail "list: answered $listed job sites, the table holds $jobsite_count"
        ceiling=("$repo/bench/pgbench/list.sql")
        repeat_scenario list "$connections" 5 static.lua "$base_url/api/v2.0/jobsites"
    fi
fi

create_body='{"name":"bench","description":"created by the benchmark","sortorder":1,"isactive":true,"createuserid":1,"updateuserid":1}'
if want 4; then
    if probe create 201 POST /api/v2.0/levels "$create_body"; then
        printf '%s' "$create_body" >"$workdir/create.body"
        ceiling=("$repo/bench/pgbench/create.sql" -D name=bench -D "description=created by the benchmark"
            -D sortorder=1 -D isactive=true -D userid=1 -D "stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)")
        repeat_scenario create "$connections" 5 create.lua "$base_url/api/v2.0/levels" "$workdir/create.body"
    fi
fi

hash_ms=""
if want 5 && ((have_users)); then
    hash_line=$(BCRYPT_COST=$bcrypt_cost "${svc_pin[@]}" "$hashtime_bin" "$bcrypt_cost" 5)
    hash_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$hash_line")
    say "one bcrypt hash at cost $bcrypt_cost takes $hash_ms ms, with $bcrypt_threads threads hashing"
    # Time for the hashes still queued when wrk stops (one per connection) to be done.
    login_drain_s=$(awk -v c="$connections" -v ms="$hash_ms" -v n="$bcrypt_threads" \
        'BEGIN { s = int(c * ms / 1000 / n) + 2; print (s > 60 ? 60 : s) }')
    if probe login 200 GET "$(head -n 1 "$login_paths")"; then
        if grep -q '"password"' "$workdir/probe.body"; then fail "login: the answer carries the password"; fi
        for ((rep = 1; rep <= repeats; rep++)); do
            say "login#$rep + concurrent read: wrk, $connections connections each, $pair_threads threads each, ${duration}s"
            start_sampler
            cpu_mark
            start_wrk "login#$rep" "$connections" "$pair_threads" "$login_timeout" paths.lua "$base_url" "$login_paths"
            login_pid=$wrk_pid
            start_wrk "login_read#$rep" "$connections" "$pair_threads" 5 paths.lua "$base_url" "$read_paths"
            login_read_pid=$wrk_pid
            finish_wrk "login#$rep" "$login_pid" || true
            finish_wrk "login_read#$rep" "$login_read_pid" || true
            cpu_done "login#$rep" "login#$rep.requests,login_read#$rep.requests"
            stop_sampler_into "login#$rep" "login_read#$rep"
            service_alive || break
            # The pool still hashes for the connections that wrk left waiting; let it finish.
            sleep "$login_drain_s"
        done
    fi
fi

if want 6 && [[ -n $service_pid ]]; then
    if probe many 200 GET "$(head -n 1 "$read_paths")"; then
        ceiling=()
        repeat_scenario many "$many_connections" 10 paths.lua "$base_url" "$read_paths"
    fi
fi

# A read whose ceiling is the statements that it sends, with the statements per request counted: NAME PATH.
logged_read() {
    local name=$1 path=$2
    capture_statements "$name" 200 GET "$path" || return 1
    count_statements "$name" "$path" base || return 1
    track_statements=1
    repeat_scenario "$name" "$connections" 10 static.lua "$base_url$path"
    track_statements=0
}

# Rows that no read asks for, in the tables that the reads load from (bench/sql/unrelated.sql): PART, heavy
# or fuel. As the superuser, so that the fill may skip the foreign-key triggers.
fill_unrelated() {
    local part=$1 t0
    t0=$(usec_now)
    super_psql -v part="$part" -v rows="$unrelated_rows" -v parents="$unrelated_parents" \
        <"$repo/bench/sql/unrelated.sql" >/dev/null
    fact set "unrelated_fill_${part}_s" "$(awk -v d=$(($(usec_now) - t0)) 'BEGIN { printf "%.1f", d / 1e6 }')"
}

# The heavy reads: each with its ceiling from the statements that it sends, and the statements per request
# counted at the fixture's size here and at ten times its rows per relation below. The "_filled" ones are the
# same requests once the tables they load from hold unrelated rows as well.
equipment_path="/api/v2.0/equipments?page=1&per=50"
workorders_path="/api/v2.0/workorders?page=1&per=50"
declare -A heavy_path=([equipments]=$equipment_path [workorder]=$workorder_path [workorders]=$workorders_path
    [equipments_filled]=$equipment_path [workorder_filled]=$workorder_path [workorders_filled]=$workorders_path)
heavy_run=()
heavy_scenario() {  # NAME: probe, statements, the runs
    local name=$1 path=${heavy_path[$1]} items
    [[ -n $service_pid ]] || return 0
    probe "$name" 200 GET "$path" || return 0
    case ${name%_filled} in
        equipments | workorders)
            items=$(grep -o '"per":50' "$workdir/probe.body" | wc -l || true)
            ((items == 1)) || fail "$name: the answer is no page of 50: $(head -c 200 "$workdir/probe.body")"
            ;;
        workorder)
            # Each segment brings its inspections once the inspections collection is there.
            if ! grep -q '"segments":\[{' "$workdir/probe.body" ||
                { serves GET inspections && ! grep -q '"inspections":\[{' "$workdir/probe.body"; }; then
                fail "$name: the answer carries no segments, or segments without inspections: $(head -c 200 "$workdir/probe.body")"
            fi
            ;;
    esac
    logged_read "$name" "$path" || return 0
    heavy_run+=("$name")
    fact heavy "$name"
}

if want_any 7 8 9 10 11; then
    pg_setting pg_stat_statements.track top
fi
if want_any 7 8 9 10; then
    if want 7 && ((have_equipment)); then heavy_scenario equipments; fi
    if want 8 && ((have_workorders)); then heavy_scenario workorder; fi
    if want 9 && ((have_workorders)); then heavy_scenario workorders; fi
    if want 10 && ((have_equipment && have_workorders)) && [[ -n $service_pid ]]; then
        say "filling $unrelated_rows work-order attachments and $unrelated_rows notes of $unrelated_parents other pieces of equipment and work orders"
        fill_unrelated heavy
        heavy_scenario equipments_filled
        heavy_scenario workorder_filled
        heavy_scenario workorders_filled
    fi
    if ((${#heavy_run[@]})) && [[ -n $service_pid ]]; then
        grown_rows=$((10 * heavy_rows))
        say "growing every relation of the heavy reads to $grown_rows rows per record"
        db_psql -v records="$heavy_records" -v add=$((grown_rows - heavy_rows)) -f "$repo/bench/sql/heavy.sql"
        for name in "${heavy_run[@]}"; do
            count_statements "$name" "${heavy_path[$name]}" grown || true
        done
    fi
fi

# The read of one fuel by key token, which loads the fuel's work orders: first with the work-order table
# holding none of other fuels' rows (only the heavy fixture's, when it is there), then with
# $unrelated_rows work orders of $unrelated_parents other fuels. The fuel itself has two work orders.
fuel_scenario() {  # NAME PATH
    local name=$1 path=$2 listed
    probe "$name" 200 GET "$path" || return 0
    listed=$(grep -o '"number":"FUEL READ ' "$workdir/probe.body" | wc -l || true)
    ((listed == 2)) || fail "$name: the fuel came with $listed of its 2 work orders: $(head -c 200 "$workdir/probe.body")"
    logged_read "$name" "$path" || true
}

if want 11 && ((have_fuels)) && [[ -n $service_pid ]]; then
    fuel_id=$(db_psql -At <<'SQL'
INSERT INTO "fuel" ("name", "description", "sortOrder", "isActive", "createDate", "createUserId", "updateDate",
                    "updateUserId")
VALUES ('BENCH', 'the fuel that the benchmark reads', 1, true, now(), -1, now(), -1) RETURNING "id";
SQL
)
    db_psql <<SQL
INSERT INTO "workOrder" ("number", "fuelId", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT 'FUEL READ ' || g, $fuel_id, now(), -1, now(), -1 FROM generate_series(1, 2) AS g;
ANALYZE "fuel";
ANALYZE "workOrder";
SQL
    fuel_path="/api/v2.0/fuels/$(API_KEY=$api_key "$seal_bin" "$fuel_id" | percent_encode)"
    fuel_scenario fuel "$fuel_path"
    if [[ -n $service_pid ]]; then
        say "filling $unrelated_rows work orders of $unrelated_parents other fuels"
        fill_unrelated fuel
        fuel_scenario fuel_filled "$fuel_path"
    fi
fi
if want_any 7 8 9 10 11; then
    pg_setting pg_stat_statements.track none
fi

# The create of a work order with every member set, its nine links those of the heavy fixture's first work
# order; the ceiling is the statement that the service sends for it. Last, since it adds work orders by the
# million.
if want 12 && ((have_workorders)) && [[ -n $service_pid ]]; then
    IFS=$'\t' read -r -a wo_links < <(db_psql -At -F $'\t' -c 'SELECT "customerId", "equipmentId", "statusId",
        "priorityId", "technicianUserId", "reasonId", "incompleteReasonId", "fuelId", "workOrderFlowId"
        FROM "workOrder" ORDER BY "id" LIMIT 1')
    wo_body='{"number":"WO-BENCH","meterreading":"1234.5","specialinstructions":"created by the benchmark"'
    wo_body+=',"scheduledstartdate":"2026-01-05T08:00:00Z","scheduledenddate":"2026-01-05T17:00:00Z"'
    wo_body+=',"startdate":"2026-01-05T08:30:00Z","enddate":"2026-01-05T16:00:00Z","approveddate":"2026-01-06T09:00:00Z"'
    i=0
    for member in customer equipment status priority technician reason incompletereason fuel workorderflow; do
        wo_body+=",\"$member\":{\"id\":${wo_links[i]:-null}}"
        i=$((i + 1))
    done
    wo_body+=',"createuserid":1,"updateuserid":1}'
    printf '%s' "$wo_body" >"$workdir/create_workorder.body"
    if probe create_workorder 201 POST /api/v2.0/workorders "$wo_body"; then
        grep -q "\"workorderflow\":{\"id\":${wo_links[8]:-x}" "$workdir/probe.body" ||
            fail "create_workorder: the answer does not carry the links sent: $(head -c 300 "$workdir/probe.body")"
        if capture_statements create_workorder 201 POST /api/v2.0/workorders "$wo_body"; then
            repeat_scenario create_workorder "$connections" 5 create.lua "$base_url/api/v2.0/workorders" \
                "$workdir/create_workorder.body"
        fi
    fi
fi

stop_service


# ---- report --------------------------------------------------------------------------------------------------
# bench/report.py makes the figures, the medians and spreads, the verdicts against the targets, the tables and
# the results file out of the facts; its exit status is the run's (1 when anything failed).

read -r -a scenario_words <<<"$scenarios"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
for note in "$pin_note" "$fd_note" "$users_note" "$heavy_note"; do
    [[ -z $note ]] || fact note "$note"
done
fact set repo "$repo"
fact set stamp "$stamp"
fact set commit "$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || true)"
fact set cores "$cores"
fact set clk_tck "$clk_tck"
fact set pinned "$pin"
fact set cpu_split "$cpu_split"
fact set pg_cpus "$pg_cpus"
fact set svc_cpus "$svc_cpus"
fact set load_cpus "$load_cpus"
fact set load_share "$load_share"
fact set svc_share "$svc_share"
fact set threads "$threads"
fact set pair_threads "$pair_threads"
fact set connections "$connections"
fact set many_connections "$many_connections"
fact set duration "$duration"
fact set repeats "$repeats"
fact set warmup "$warmup"
fact set scenarios "${scenario_words[*]}"
fact set event_loops "$event_loops"
fact set level_rows "$level_rows"
fact set tokens "$token_count"
fact set heavy_records "$heavy_records"
fact set heavy_rows "$heavy_rows"
fact set probe_requests "$probe_requests"
fact set unrelated_rows "$unrelated_rows"
fact set unrelated_parents "$unrelated_parents"
fact set load_before "$load_before"
fact set fd_limit "$fd_limit"
fact set bcrypt_cost "$bcrypt_cost"
fact set bcrypt_threads "$bcrypt_threads"
fact set hash_ms "$hash_ms"
fact set startup_empty_ms "$startup_empty_ms"
fact set startup_migrated_ms "$startup_migrated_ms"

report_status=0
python3 "$repo/bench/report.py" "$facts" "$repo/bench/results/$stamp.json" || report_status=$?
if ((failed && !report_status)); then report_status=1; fi
exit "$report_status"

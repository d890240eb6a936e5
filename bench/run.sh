#!/usr/bin/env bash
#
# bench/run.sh: load benchmark of the service. Installs what is missing, builds a release binary into
# build-bench/, starts a throwaway PostgreSQL cluster and the service on loopback, fills the tables, and runs
# every scenario with wrk (and, for the database ceiling, pgbench with the equivalent SQL), one after the
# other. Prints a table of the figures with their targets and writes them to bench/results/<timestamp>.json.
# Everything it starts is stopped, and the cluster deleted, however it ends.
#
# Exit status: 0 when no scenario saw an error (a missed target is not an error), 1 when one did or the run
# broke. See bench/README.md for the scenarios, the output and the knobs (BENCH_DURATION, BENCH_CONNECTIONS...).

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

cores=$(nproc 2>/dev/null || echo 1)
default_threads=8
((default_threads <= cores)) || default_threads=$cores

duration=$(int_knob BENCH_DURATION 15 1)
warmup=$(int_knob BENCH_WARMUP 2 0)
connections=$(int_knob BENCH_CONNECTIONS 64 1)
many_connections=$(int_knob BENCH_MANY_CONNECTIONS 1000 1)
threads=$(int_knob BENCH_THREADS "$default_threads" 1)
level_rows=$(int_knob BENCH_LEVEL_ROWS 10000 1)
jobsite_rows=$(int_knob BENCH_JOBSITE_ROWS 100 3)
token_count=$(int_knob BENCH_TOKENS "$level_rows" 1)
login_timeout=$(int_knob BENCH_LOGIN_TIMEOUT 60 1)
scenarios=" ${BENCH_SCENARIOS:-1 2 3 4 5 6} "
service_wrapper=${BENCH_SERVICE_WRAPPER:-}
((threads <= cores)) || die "BENCH_THREADS ($threads) is more than the $cores cores"
((threads <= connections)) || threads=$connections
((token_count <= level_rows)) || token_count=$level_rows
# The concurrent read of scenario 5 runs beside the login: together they stay within the cores.
pair_threads=$threads
((2 * pair_threads <= cores)) || pair_threads=$((cores / 2 > 0 ? cores / 2 : 1))

bcrypt_cost=${BCRYPT_COST:-12}
[[ $bcrypt_cost =~ ^[0-9]+$ ]] && ((bcrypt_cost >= 4 && bcrypt_cost <= 31)) || bcrypt_cost=12
bcrypt_threads=${BCRYPT_THREADS:-}
if ! [[ $bcrypt_threads =~ ^[0-9]+$ ]] || ((bcrypt_threads < 1 || bcrypt_threads > 4096)); then
    bcrypt_threads=$((cores / 2 > 0 ? cores / 2 : 1))
fi

want() {
    [[ $scenarios == *" $1 "* ]]
}

# ---- packages ------------------------------------------------------------------------------------------------

is_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null || true)
    [[ $'\n'$status$'\n' == *$'\n'installed$'\n'* ]]
}

install_missing() {
    local package
    local -a missing=() as_root=()
    for package in wrk postgresql-15 curl; do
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
pg_throwaway_setup "$cluster" postgres "$pg_super_password" \
    max_connections=400 shared_buffers=256MB
pg_port=$(pg_cluster_port "$cluster")
postmaster_pid=$(head -n 1 "$cluster/data/postmaster.pid")

db_user=bench_service
db_name=bench
db_password=$(pg_random_hex 16)
pg_cluster_psql "$cluster" <<SQL
CREATE ROLE "$db_user" LOGIN PASSWORD $(pg_sql_literal "$db_password");
CREATE DATABASE "$db_name" OWNER "$db_user";
SQL

psql_bin=$(pg_bin psql)
pgbench_bin=$(pg_bin pgbench)

db_psql() {  # psql as the service's role, over TCP like the service
    PGPASSWORD=$db_password "$psql_bin" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" \
        -U "$db_user" -d "$db_name" "$@"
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

# Starts the service and waits for its first banner answer; sets service_pid and startup_ms.
startup_ms=""
start_service() {
    local t0 t1 deadline status
    local -a wrapper=()
    [[ -z $service_wrapper ]] || read -r -a wrapper <<<"$service_wrapper"
    t0=${EPOCHREALTIME//[.,]/}
    (
        cd "$svc_dir"
        exec env LOG_LEVEL=notice APP_ENV=production \
            DATABASE_HOST=127.0.0.1 DATABASE_PORT="$pg_port" DATABASE_USERNAME="$db_user" \
            DATABASE_PASSWORD="$db_password" DATABASE_NAME="$db_name" API_KEY="$api_key" \
            "${wrapper[@]}" "$run_bin" serve --hostname 127.0.0.1 --port "$service_port"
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

# ---- measuring -----------------------------------------------------------------------------------------------

declare -A res=()
failed=0
declare -a failures=()

fail() {
    failed=1
    failures+=("$*")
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

# Peak resident memory of the service during one scenario: the kernel's high-water mark, reset before the
# scenario where the kernel lets us, together with the maximum of VmRSS sampled every 100 ms.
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

stop_sampler_into() {  # NAME: stores NAME.rss_mb
    local sampled hwm=0 key value peak
    stop_sampler
    sampled=$(cat "$workdir/rss.max" 2>/dev/null || echo 0)
    if ((hwm_reset)) && [[ -r /proc/$service_pid/status ]]; then
        while read -r key value _; do
            [[ $key != VmHWM: ]] || hwm=$value
        done <"/proc/$service_pid/status"
    fi
    peak=$((sampled > hwm ? sampled : hwm))
    res[$1.rss_mb]=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
}

# CPU time during a run, from /proc (clock ticks): the whole machine, the service, and the PostgreSQL
# cluster (the postmaster with the time of its reaped children, plus its live backends). It tells whether
# the machine was saturated, and what one request costs each side, which holds even on a busy machine.
clk_tck=$(getconf CLK_TCK 2>/dev/null || echo 100)
postmaster_pid=${postmaster_pid:-}
cpu_ticks=()  # machine busy, machine total, service, postgres

read_cpu_ticks() {
    local line p svc=0 pg=0
    local -a f
    read -r line </proc/stat
    read -r -a f <<<"${line#cpu }"
    local busy=$((f[0] + f[1] + f[2] + f[5] + f[6] + f[7]))
    local total=$((busy + f[3] + f[4]))
    if [[ -n $service_pid ]] && { read -r line <"/proc/$service_pid/stat"; } 2>/dev/null; then
        read -r -a f <<<"${line##*) }"
        svc=$((f[11] + f[12]))
    fi
    if [[ -n $postmaster_pid ]] && { read -r line <"/proc/$postmaster_pid/stat"; } 2>/dev/null; then
        read -r -a f <<<"${line##*) }"
        pg=$((f[11] + f[12] + f[13] + f[14]))
        for p in /proc/[0-9]*/stat; do
            { read -r line <"$p"; } 2>/dev/null || continue
            [[ $line == *"(postgres)"* ]] || continue
            read -r -a f <<<"${line##*) }"
            [[ ${f[1]} == "$postmaster_pid" ]] || continue
            pg=$((pg + f[11] + f[12]))
        done
    fi
    cpu_ticks=("$busy" "$total" "$svc" "$pg" "$(usec_now)")
}

cpu_start=()
cpu_mark() {
    read_cpu_ticks
    cpu_start=("${cpu_ticks[@]}")
}

cpu_done() {  # PREFIX COUNT: stores PREFIX.busy_cores, .svc_cores, .pg_cores, .svc_us, .pg_us (per item)
    local prefix=$1 count=$2
    read_cpu_ticks
    local out
    out=$(awk -v b0="${cpu_start[0]}" -v t0="${cpu_start[1]}" -v s0="${cpu_start[2]}" -v p0="${cpu_start[3]}" \
        -v w0="${cpu_start[4]}" -v b1="${cpu_ticks[0]}" -v t1="${cpu_ticks[1]}" -v s1="${cpu_ticks[2]}" \
        -v p1="${cpu_ticks[3]}" -v w1="${cpu_ticks[4]}" -v hz="$clk_tck" -v cores="$cores" -v n="$count" 'BEGIN {
            wall = (w1 - w0) / 1e6; if (wall <= 0) wall = 1e-6
            busy = (t1 > t0) ? (b1 - b0) / (t1 - t0) * cores : 0
            svc = (s1 - s0) / hz; pg = (p1 - p0) / hz
            printf "%.1f %.1f %.1f %.1f %.1f\n", busy, svc / wall, pg / wall,
                (n > 0 ? svc * 1e6 / n : 0), (n > 0 ? pg * 1e6 / n : 0) }')
    read -r res["$prefix.busy_cores"] res["$prefix.svc_cores"] res["$prefix.pg_cores"] \
        res["$prefix.svc_us"] res["$prefix.pg_us"] <<<"$out"
}

# Runs wrk in the background; sets wrk_pid. NAME CONNECTIONS THREADS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]
wrk_pid=""
start_wrk() {
    local name=$1 conns=$2 nthreads=$3 timeout_s=$4 script=$5 url=$6
    shift 6
    local -a extra=()
    (($# == 0)) || extra=(-- "$@")
    timeout --signal=INT --kill-after=10 $((duration + timeout_s + 30)) \
        wrk --latency -c "$conns" -t "$nthreads" -d "${duration}s" --timeout "${timeout_s}s" \
        -s "$repo/bench/lua/$script" "$url" "${extra[@]}" >"$results_tmp/$name.wrk.txt" 2>&1 &
    wrk_pid=$!
    load_pids+=("$wrk_pid")
}

finish_wrk() {  # NAME PID: waits for that wrk and parses its report line into res[NAME.*]
    local name=$1 pid=$2 line kv status=0 p
    wait "$pid" || status=$?
    local -a keep=()
    for p in "${load_pids[@]}"; do [[ $p == "$pid" ]] || keep+=("$p"); done
    load_pids=("${keep[@]}")
    line=$(grep -m1 '^BENCH_RESULT ' "$results_tmp/$name.wrk.txt" || true)
    if [[ -z $line ]]; then
        cat "$results_tmp/$name.wrk.txt" >&2 || true
        fail "$name: wrk gave no result (status $status)"
        return 1
    fi
    for kv in ${line#BENCH_RESULT }; do
        res[$name.${kv%%=*}]=${kv#*=}
    done
    res[$name.socket_errors]=$((res[$name.err_connect] + res[$name.err_read] + res[$name.err_write] + res[$name.err_timeout]))
    res[$name.non2xx]=${res[$name.err_status]}
    res[$name.p50_ms]=$(awk -v u="${res[$name.lat_p50_us]}" 'BEGIN { printf "%.2f", u / 1000 }')
    res[$name.p99_ms]=$(awk -v u="${res[$name.lat_p99_us]}" 'BEGIN { printf "%.2f", u / 1000 }')
    if ((res[$name.socket_errors] > 0 || res[$name.non2xx] > 0)); then
        fail "$name: ${res[$name.socket_errors]} socket errors (connect ${res[$name.err_connect]}, read ${res[$name.err_read]}, write ${res[$name.err_write]}, timeout ${res[$name.err_timeout]}) and ${res[$name.non2xx]} answers of status 400 or more"
    fi
    if ((res[$name.requests] == 0)); then
        fail "$name: no request completed"
    fi
}

run_wrk() {  # NAME CONNECTIONS TIMEOUT_S SCRIPT URL [SCRIPT ARG...]: one scenario on its own
    local name=$1
    if ((warmup > 0)); then
        # Not measured: the loops open their database sessions and prepare their statements.
        timeout --signal=INT --kill-after=10 $((warmup + 30)) \
            wrk -c "$2" -t "$threads" -d "${warmup}s" --timeout "${3}s" -s "$repo/bench/lua/$4" "$5" \
            ${6:+-- "${@:6}"} >"$results_tmp/$name.warmup.txt" 2>&1 || true
        sleep 1
    fi
    say "$name: wrk, $2 connections, $threads threads, ${duration}s"
    start_sampler
    cpu_mark
    start_wrk "$1" "$2" "$threads" "$3" "$4" "$5" "${@:6}"
    finish_wrk "$name" "$wrk_pid" || true
    cpu_done "$name" "${res[$name.requests]:-0}"
    stop_sampler_into "$name"
    service_alive || return 1
    sleep 1
}

# pgbench at the scenario's concurrency: NAME SCRIPT [PGBENCH ARG...]; stores NAME.pg_tps and pgbench's
# average latency (its per-transaction log is too coarse below a millisecond to give percentiles).
run_pgbench() {
    local name=$1 script=$2 out status=0 tps latency failed_tx
    shift 2
    out="$results_tmp/$name.pgbench.txt"
    say "$name: pgbench, $connections clients, $threads threads, ${duration}s"
    cpu_mark
    PGPASSWORD=$db_password timeout --kill-after=10 $((duration + 60)) \
        "$pgbench_bin" -h 127.0.0.1 -p "$pg_port" -U "$db_user" -n -M prepared \
        -c "$connections" -j "$threads" -T "$duration" -f "$repo/bench/pgbench/$script" \
        "$@" "$db_name" >"$out" 2>&1 || status=$?
    cpu_done "$name.pgb" "$(awk '/^number of transactions actually processed:/ { print $6; exit }' "$out")"
    tps=$(awk '/^tps = / { print $3; exit }' "$out")
    latency=$(awk '/^latency average = / { print $4; exit }' "$out")
    failed_tx=$(awk '/^number of failed transactions:/ { print $5; exit }' "$out")
    if ((status != 0)) || [[ -z $tps ]]; then
        tail -n 20 "$out" >&2 || true
        fail "$name: pgbench failed (status $status)"
        return 1
    fi
    res[$name.pg_tps]=$(awk -v t="$tps" 'BEGIN { printf "%.2f", t }')
    res[$name.pg_latency_ms]=$latency
    res[$name.pg_failed]=${failed_tx:-0}
    if ((res[$name.pg_failed] > 0)); then
        fail "$name: pgbench saw ${res[$name.pg_failed]} failed transactions"
    fi
    res[$name.ratio]=$(awk -v r="${res[$name.rps]:-0}" -v t="$tps" 'BEGIN { printf "%.3f", r / t }')
    sleep 1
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

say "PostgreSQL runs with fsync, synchronous_commit and full_page_writes off (throwaway cluster)"
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

if want 1; then
    if probe banner 200 GET /api/v2.0; then
        [[ $(cat "$workdir/probe.body") == "Halvorn Mobile Services Version 2.0" ]] ||
            fail "banner: unexpected body: $(head -c 200 "$workdir/probe.body")"
        run_wrk banner "$connections" 5 static.lua "$base_url/api/v2.0"
    fi
fi

if want 2; then
    first_read=$(head -n 1 "$read_paths")
    if probe read 200 GET "$first_read"; then
        grep -q '"sortorder"' "$workdir/probe.body" || fail "read: the answer is no level: $(head -c 200 "$workdir/probe.body")"
        run_wrk read "$connections" 5 paths.lua "$base_url" "$read_paths"
        run_pgbench read read.sql -D "minid=$level_min" -D "maxid=$level_max"
    fi
fi

if want 3; then
    if probe list 200 GET /api/v2.0/jobsites; then
        listed=$(grep -o '"sortorder"' "$workdir/probe.body" | wc -l)
        ((listed == jobsite_count)) || fail "list: answered $listed job sites, the table holds $jobsite_count"
        run_wrk list "$connections" 5 static.lua "$base_url/api/v2.0/jobsites"
        run_pgbench list list.sql
    fi
fi

create_body='{"name":"bench","description":"created by the benchmark","sortorder":1,"isactive":true,"createuserid":1,"updateuserid":1}'
if want 4; then
    if probe create 201 POST /api/v2.0/levels "$create_body"; then
        run_wrk create "$connections" 5 create.lua "$base_url/api/v2.0/levels"
        run_pgbench create create.sql -D name=bench -D "description=created by the benchmark" \
            -D sortorder=1 -D isactive=true -D userid=1 -D "stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
    fi
fi

hash_ms=""
login_bound=""
if want 5 && ((have_users)); then
    hash_line=$(BCRYPT_COST=$bcrypt_cost "$hashtime_bin" "$bcrypt_cost" 5)
    hash_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$hash_line")
    login_bound=$(awk -v n="$bcrypt_threads" -v ms="$hash_ms" 'BEGIN { printf "%.2f", 0.8 * n / (ms / 1000) }')
    say "one bcrypt hash at cost $bcrypt_cost takes $hash_ms ms; login bound 0.8 x $bcrypt_threads / that = $login_bound/s"
    if probe login 200 GET "$(head -n 1 "$login_paths")"; then
        if grep -q '"password"' "$workdir/probe.body"; then fail "login: the answer carries the password"; fi
        say "login + concurrent read: wrk, $connections connections each, $pair_threads threads each, ${duration}s"
        start_sampler
        cpu_mark
        start_wrk login "$connections" "$pair_threads" "$login_timeout" paths.lua "$base_url" "$login_paths"
        login_pid=$wrk_pid
        start_wrk login_read "$connections" "$pair_threads" 5 paths.lua "$base_url" "$read_paths"
        login_read_pid=$wrk_pid
        finish_wrk login "$login_pid" || true
        finish_wrk login_read "$login_read_pid" || true
        cpu_done login $((${res[login.requests]:-0} + ${res[login_read.requests]:-0}))
        stop_sampler_into login
        res[login_read.rss_mb]=${res[login.rss_mb]}
        service_alive || true
        # The pool still hashes for the connections that wrk left waiting; let it finish.
        sleep 5
    fi
fi

if want 6 && [[ -n $service_pid ]]; then
    if probe many 200 GET "$(head -n 1 "$read_paths")"; then
        run_wrk many "$many_connections" 10 paths.lua "$base_url" "$read_paths" || true
    fi
fi

stop_service

# ---- report --------------------------------------------------------------------------------------------------

verdict() {  # awk condition on the given variables: prints PASS or MISS
    local cond=$1
    shift
    awk "$@" "BEGIN { print (($cond) ? \"PASS\" : \"MISS\") }"
}

declare -A target=() outcome=()
if [[ -n ${res[read.ratio]:-} ]]; then
    target[read]="rps >= 1.0 x pgbench"
    outcome[read]=$(verdict 'r >= 1.0' -v r="${res[read.ratio]}")
fi
if [[ -n ${res[list.ratio]:-} ]]; then
    target[list]="rps >= 0.8 x pgbench"
    outcome[list]=$(verdict 'r >= 0.8' -v r="${res[list.ratio]}")
fi
if [[ -n ${res[create.ratio]:-} ]]; then
    target[create]="rps >= 0.9 x pgbench"
    outcome[create]=$(verdict 'r >= 0.9' -v r="${res[create.ratio]}")
fi
if [[ -n ${res[login.rps]:-} && -n $login_bound ]]; then
    target[login]="rps >= $login_bound"
    outcome[login]=$(verdict 'r >= b' -v r="${res[login.rps]}" -v b="$login_bound")
fi
if [[ -n ${res[login_read.p99_ms]:-} ]]; then
    target[login_read]="p99 < 50 ms"
    outcome[login_read]=$(verdict 'p < 50' -v p="${res[login_read.p99_ms]}")
fi
if [[ -n ${res[many.rps]:-} ]]; then
    target[many]="no errors, p99 < 50 ms, RSS < 150 MB"
    many_errors=$((${res[many.socket_errors]} + ${res[many.non2xx]}))
    outcome[many]=$(verdict 'e == 0 && p < 50 && m < 150' -v e="$many_errors" \
        -v p="${res[many.p99_ms]}" -v m="${res[many.rss_mb]:-0}")
fi
target[startup]="< 300 ms"
outcome[startup]=$(verdict 's < 300' -v s="$startup_migrated_ms")

declare -A label=(
    [banner]="1 banner"
    [read]="2 read by token"
    [list]="3 list jobsites"
    [create]="4 create level"
    [login]="5 login"
    [login_read]="5 read beside login"
    [many]="6 read, $many_connections conns"
)
order=(banner read list create login login_read many)

printf '\n'
printf 'Service benchmark: %s cores, wrk %s threads (%s each beside the login), %s connections, %ss per run\n' \
    "$cores" "$threads" "$pair_threads" "$connections" "$duration"
printf 'PostgreSQL 15 throwaway cluster: fsync=off, synchronous_commit=off, full_page_writes=off, max_connections=400\n'
printf 'Service: EVENT_LOOP_THREADS=%s, BCRYPT_COST=%s, BCRYPT_THREADS=%s; open-file limit %s\n' \
    "${EVENT_LOOP_THREADS:-cores}" "$bcrypt_cost" "$bcrypt_threads" "$fd_limit"
printf 'Load average before the runs: %s (anything else running here skews the figures)\n' "$load_before"
[[ -z $fd_note ]] || printf 'Note: %s\n' "$fd_note"
[[ -z $users_note ]] || printf 'Note: %s\n' "$users_note"
printf '\n'
row_format='%-22s %11s %9s %9s %6s %7s %9s %11s %7s  %-38s %s\n'
# shellcheck disable=SC2059 # the format is ours
printf "$row_format" scenario "req/s" "p50 ms" "p99 ms" "sockerr" "non-2xx" "RSS MB" "pgbench tps" "ratio" "target" "result"
for name in "${order[@]}"; do
    [[ -n ${res[$name.requests]:-} ]] || continue
    # shellcheck disable=SC2059
    printf "$row_format" "${label[$name]}" "${res[$name.rps]}" "${res[$name.p50_ms]}" "${res[$name.p99_ms]}" \
        "${res[$name.socket_errors]}" "${res[$name.non2xx]}" "${res[$name.rss_mb]:--}" "${res[$name.pg_tps]:--}" \
        "${res[$name.ratio]:--}" "${target[$name]:--}" "${outcome[$name]:--}"
done
for name in read list create; do
    [[ -n ${res[$name.pg_tps]:-} ]] || continue
    printf '  pgbench %-7s average latency %s ms, failed transactions %s\n' "$name" \
        "${res[$name.pg_latency_ms]:--}" "${res[$name.pg_failed]}"
done
printf '\nCPU during each run: cores busy (of %s), and CPU time per request (per transaction for pgbench);\n' "$cores"
printf '"other" is the rest of the machine: the load generator and whatever else runs there\n'
cpu_format='%-22s %8s %8s %9s %7s %12s %12s\n'
# shellcheck disable=SC2059
printf "$cpu_format" run machine service postgres other "service us" "postgres us"
for name in "${order[@]}"; do
    for run in "$name" "$name.pgb"; do
        [[ -n ${res[$run.busy_cores]:-} ]] || continue
        other=$(awk -v b="${res[$run.busy_cores]}" -v s="${res[$run.svc_cores]}" -v p="${res[$run.pg_cores]}" \
            'BEGIN { o = b - s - p; printf "%.1f", o < 0 ? 0 : o }')
        if [[ $run == *.pgb ]]; then
            # shellcheck disable=SC2059
            printf "$cpu_format" "  pgbench $name" "${res[$run.busy_cores]}" - "${res[$run.pg_cores]}" "$other" - \
                "${res[$run.pg_us]}"
        else
            run_label=${label[$name]}
            [[ $name != login ]] || run_label="5 login + read beside"
            # shellcheck disable=SC2059
            printf "$cpu_format" "$run_label" "${res[$run.busy_cores]}" "${res[$run.svc_cores]}" \
                "${res[$run.pg_cores]}" "$other" "${res[$run.svc_us]}" "${res[$run.pg_us]}"
        fi
    done
done
printf '\n'
if [[ -n $hash_ms ]]; then
    printf '  login bound: 0.8 x %s bcrypt threads / %s ms per hash (cost %s) = %s logins/s\n' \
        "$bcrypt_threads" "$hash_ms" "$bcrypt_cost" "$login_bound"
fi
printf '%-22s first start (empty database, every migration): %s ms; second start (migrated): %s ms  target %s  %s\n' \
    "start-up" "$startup_empty_ms" "$startup_migrated_ms" "${target[startup]}" "${outcome[startup]}"

# ---- results file ---------------------------------------------------------------------------------------------

json_string() {  # always a JSON string (empty as null)
    local v=${1-}
    if [[ -z $v ]]; then
        printf 'null'
        return
    fi
    v=${v//\\/\\\\}
    v=${v//\"/\\\"}
    printf '"%s"' "$v"
}

json_value() {  # a number as is, anything else as a JSON string, empty as null
    local v=${1-}
    if [[ -z $v ]]; then
        printf 'null'
    elif [[ $v =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; then
        printf '%s' "$v"
    else
        v=${v//\\/\\\\}
        v=${v//\"/\\\"}
        printf '"%s"' "$v"
    fi
}

stamp=$(date -u +%Y%m%dT%H%M%SZ)
read -r -a scenario_words <<<"$scenarios"
scenario_list="${scenario_words[*]}"
mkdir -p "$repo/bench/results"
results_file="$repo/bench/results/$stamp.json"
{
    printf '{\n'
    printf '  "timestamp": %s,\n' "$(json_string "$stamp")"
    printf '  "commit": %s,\n' "$(json_string "$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || true)")"
    printf '  "cores": %s, "wrk_threads": %s, "connections": %s, "many_connections": %s, "duration_s": %s,\n' \
        "$cores" "$threads" "$connections" "$many_connections" "$duration"
    printf '  "warmup_s": %s, "scenarios_run": %s, "event_loop_threads": %s, "level_rows": %s, "tokens": %s,\n' \
        "$warmup" "$(json_string "$scenario_list")" "$(json_string "${EVENT_LOOP_THREADS:-cores}")" \
        "$level_rows" "$token_count"
    printf '  "load_average_before": %s,\n' "$(json_string "$load_before")"
    printf '  "postgresql": {"fsync": false, "synchronous_commit": false, "full_page_writes": false, "max_connections": 400},\n'
    printf '  "bcrypt": {"cost": %s, "threads": %s, "hash_ms": %s, "login_bound_rps": %s},\n' \
        "$bcrypt_cost" "$bcrypt_threads" "$(json_value "$hash_ms")" "$(json_value "$login_bound")"
    printf '  "startup_ms": {"empty": %s, "migrated": %s, "target_ms": 300, "result": %s},\n' \
        "$startup_empty_ms" "$startup_migrated_ms" "$(json_value "${outcome[startup]}")"
    printf '  "scenarios": {'
    sep=""
    for name in "${order[@]}"; do
        [[ -n ${res[$name.requests]:-} ]] || continue
        printf '%s\n    "%s": {' "$sep" "$name"
        fsep=""
        for field in requests rps p50_ms p99_ms lat_mean_us lat_p90_us lat_p999_us lat_max_us socket_errors \
            err_connect err_read err_write err_timeout non2xx rss_mb pg_tps pg_latency_ms pg_failed ratio \
            busy_cores svc_cores pg_cores svc_us pg_us pgb.busy_cores pgb.pg_cores pgb.pg_us; do
            [[ -n ${res[$name.$field]:-} ]] || continue
            printf '%s"%s": %s' "$fsep" "${field/pgb./pgbench_}" "$(json_value "${res[$name.$field]}")"
            fsep=", "
        done
        if [[ -n ${target[$name]:-} ]]; then
            printf ', "target": %s, "result": %s' "$(json_value "${target[$name]}")" "$(json_value "${outcome[$name]}")"
        fi
        printf '}'
        sep=","
    done
    printf '\n  },\n'
    printf '  "notes": ['
    sep=""
    for note in "$fd_note" "$users_note" "${failures[@]}"; do
        [[ -n $note ]] || continue
        printf '%s%s' "$sep" "$(json_value "$note")"
        sep=", "
    done
    printf '],\n'
    printf '  "status": %s\n' "$(json_value "$( ((failed)) && echo FAILED || echo OK)")"
    printf '}\n'
} >"$results_file"
printf '\nResults: %s\n' "${results_file#"$repo"/}"

if ((failed)); then
    printf '\nFAILED:\n' >&2
    for f in "${failures[@]}"; do printf '  - %s\n' "$f" >&2; done
    exit 1
fi
printf 'OK: no errors (a MISS marks a target not reached; it does not fail the run)\n'

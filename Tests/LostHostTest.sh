#!/usr/bin/env bash
#
# LostHostTest.sh RUN: a start whose host loses its network while it builds an index under the builds'
# lock, and is then killed, so that no FIN ever reaches the server. Its server process finishes the build and
# would sit idle holding the lock for as long as TCP takes to give up (hours); the server must find the lost
# client itself (the keepalives and user time-out that the service sets on its sessions) and end it. A second
# start meanwhile names the holder while it waits, and serves within 90 s.
#
# The lost host is a network namespace on a veth pair whose link is set down; the server is a throwaway
# cluster of its own that listens on the pair's address. This needs root (and a kernel that lets it make
# namespaces); elsewhere the test says why and is skipped (exit status 77).

set -euo pipefail

run=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
# shellcheck source=scripts/pg-lib.sh
source "$repo/scripts/pg-lib.sh"

skip() {
    printf 'skipped: %s\n' "$*"
    exit 77
}
fail() {
    printf 'FAILED: %s\n' "$*"
    exit 1
}

((EUID == 0)) || skip "making a network namespace needs root"
command -v ip >/dev/null || skip "no ip command (iproute2)"

tag=$(($$ % 250 + 1))
ns=halvorn-lost-$$
host_if=hlh$$
ns_if=hln$$
server_ip=10.213.$tag.1
client_ip=10.213.$tag.2
work=$(mktemp -d /tmp/halvorn-lost-host.XXXXXXXX)
base=""
pids=()

cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
    ip link del "$host_if" 2>/dev/null || true
    if [[ -n $base ]]; then pg_cluster_remove "$base" || true; fi
    rm -rf -- "$work"
}
trap cleanup EXIT

ip netns add "$ns" 2>"$work/netns.err" || skip "cannot make a network namespace here: $(cat "$work/netns.err")"
ip link add "$host_if" type veth peer name "$ns_if"
ip link set "$ns_if" netns "$ns"
ip addr add "$server_ip/30" dev "$host_if"
ip link set "$host_if" up
ip netns exec "$ns" ip addr add "$client_ip/30" dev "$ns_if"
ip netns exec "$ns" ip link set "$ns_if" up
ip netns exec "$ns" ip link set lo up

password=$(pg_random_hex 16)
base=$(pg_make_temp_dir halvorn-lost-host-pg)
port=$(pg_free_port)
pg_cluster_init --throwaway "$base" "$port" postgres "$password"
pg_cluster_set "$base" listen_addresses "127.0.0.1,$server_ip"
printf 'host all all %s/32 scram-sha-256\n' "$client_ip" | pg_as_owner tee -a -- "$base/data/pg_hba.conf" >/dev/null
pg_cluster_start_on_free_port "$base"
port=$(pg_cluster_port "$base")

export PGPASSWORD=$password
psql=$(pg_bin psql)
sql() { "$psql" -X -q -A -t -h 127.0.0.1 -p "$port" -U postgres -d lost -v ON_ERROR_STOP=1 -c "$1"; }
"$psql" -X -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c 'CREATE DATABASE lost'

api_key=$(head -c 32 /dev/urandom | base64)
service_env() {  # HOST: the environment of a start against HOST
    printf '%s\n' "DATABASE_HOST=$1" "DATABASE_PORT=$port" "DATABASE_USERNAME=postgres" \
        "DATABASE_PASSWORD=$password" "DATABASE_NAME=lost" "API_KEY=$api_key"
}
mapfile -t direct < <(service_env 127.0.0.1)
mapfile -t lost < <(service_env "$server_ip")
cd "$work"

env "${direct[@]}" "$run" routes >"$work/first.log" 2>&1 || fail "the first start failed: $(tail -5 "$work/first.log")"
# Two indexes to build again: the lost start builds the first; the second is left to the next start, which
# must wait for the builds' lock.
sql 'DROP INDEX "unit_dataTypeId_idx"; DROP INDEX "workOrder_fuelId_idx"'

# A snapshot that the lost start's build waits for, until the link is down.
PGAPPNAME=snapshot-holder "$psql" -X -q -h 127.0.0.1 -p "$port" -U postgres -d lost \
    -c 'BEGIN ISOLATION LEVEL REPEATABLE READ' -c 'SELECT count(*) FROM "fuel"' -c 'SELECT pg_sleep(3600)' \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    holder=$(sql "SELECT pid FROM pg_stat_activity WHERE application_name = 'snapshot-holder' AND state = 'active'")
    [[ -n $holder ]] && break
    sleep 0.1
done
[[ -n $holder ]] || fail "the snapshot holder did not start"

ip netns exec "$ns" env "${lost[@]}" "$run" routes >"$work/lost.log" 2>&1 &
lost_pid=$!
pids+=("$lost_pid")
building=""
for _ in $(seq 600); do
    building=$(sql "SELECT pid FROM pg_stat_activity WHERE client_addr = '$client_ip' AND query LIKE 'CREATE INDEX CONCURRENTLY %' AND $holder = ANY (pg_blocking_pids(pid))")
    [[ -n $building ]] && break
    kill -0 "$lost_pid" 2>/dev/null || fail "the lost start ended: $(tail -5 "$work/lost.log")"
    sleep 0.1
done
[[ -n $building ]] || fail "the lost start's build never waited: $(tail -5 "$work/lost.log")"

# The host goes: its link first, so that nothing of its end reaches the server, then the process.
ip netns exec "$ns" ip link set "$ns_if" down
kill -9 "$lost_pid"
{ wait "$lost_pid"; } 2>/dev/null || true
sql "SELECT pg_terminate_backend($holder)" >/dev/null
for _ in $(seq 300); do
    [[ $(sql "SELECT state FROM pg_stat_activity WHERE pid = $building") == idle ]] && break
    sleep 0.1
done
[[ $(sql "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = $building AND granted") == 1 ]] ||
    fail "the lost start's server process does not hold the builds' lock"

serve_port=$(pg_free_port)
started=$(date +%s)
env "${direct[@]}" "$run" serve --port "$serve_port" >"$work/second.log" 2>&1 &
pids+=($!)
served=0
while (($(date +%s) - started < 90)); do
    if grep -q 'Server starting on' "$work/second.log"; then
        served=1
        break
    fi
    sleep 0.5
done
cat "$work/second.log"
((served)) || fail "the second start did not serve within 90 s"

grep -Eq "^\[ WARNING \] Waiting for another instance to finish its index builds has taken [0-9]+ s: its lock is held by pid $building \(user \"postgres\", client $client_ip, application \"halvorn-mobile-services\", " \
    "$work/second.log" || fail "the second start did not name the holder"
grep -q '^\[ NOTICE \] Built index ' "$work/second.log" || fail "the second start did not build what was left"
exec 3<>"/dev/tcp/127.0.0.1/$serve_port"
printf 'GET /api/v2.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
read -r status_line <&3
exec 3<&-
[[ $status_line == "HTTP/1.1 200"* ]] || fail "the banner answered: $status_line"
printf 'passed: served %s s after the host was lost\n' "$(($(date +%s) - started))"

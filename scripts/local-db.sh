#!/usr/bin/env bash
#
# local-db.sh: the checkout's own local PostgreSQL cluster, the one that
# scripts/run.sh serves from.
#
#   scripts/local-db.sh setup     create the cluster on first use (on a free port),
#                                 start it, make sure the role and database of .env
#                                 exist, and write or complete .env (what run.sh does)
#   scripts/local-db.sh start     start the cluster if it is not running
#   scripts/local-db.sh stop      stop the cluster
#   scripts/local-db.sh status    where the cluster lives, its port, whether it runs
#   scripts/local-db.sh psql [ARG...]
#                                 psql as the cluster's superuser, on the service's database
#   scripts/local-db.sh destroy   stop the cluster and delete it (.env is kept, so the
#                                 next setup recreates the role with the same password)
#
# The cluster lives outside the checkout, in a directory that the postgres
# user can reach also when the checkout lies in a private home directory:
# /var/tmp/halvorn-pg-<uid>-<hash of the checkout path>. The file .local-pg in
# the checkout (git-ignored) remembers that directory and the cluster's port.
# The cluster listens on 127.0.0.1 only; the service's role logs in with its
# password (scram-sha-256). Existing values in .env are kept.

set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/pg-lib.sh
source scripts/pg-lib.sh

pointer="$repo/.local-pg"
env_file="$repo/.env"
superuser=postgres

# --- .env ------------------------------------------------------------------

# The key of a .env line, read the way the service reads it (blanks around
# the key trimmed; comments and lines without "=" set nothing); status 1 when
# the line sets nothing.
env_line_key() {
    local line=${1%$'\r'} key
    [[ $line == *=* ]] || return 1
    key=${line%%=*}
    key=${key#"${key%%[![:blank:]]*}"}
    key=${key%"${key##*[![:blank:]]}"}
    [[ -n $key && $key != \#* ]] || return 1
    printf '%s\n' "$key"
}

# Prints the value of KEY in .env as the service sees it: the first line that
# sets KEY wins, and surrounding double quotes are dropped. Status 1 when the
# file or the key is missing.
env_get() {
    local key=$1 line value
    [[ -f $env_file ]] || return 1
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $(env_line_key "$line" || true) == "$key" ]]; then
            value=${line%$'\r'}
            value=${value#*=}
            if [[ ${#value} -ge 2 && $value == \"*\" ]]; then
                value=${value:1:${#value}-2}
            fi
            printf '%s\n' "$value"
            return 0
        fi
    done <"$env_file"
    return 1
}

# Sets KEY=VALUE in .env: replaces the first line that sets KEY and drops any
# later ones, or appends a line.
env_put() {
    local key=$1 value=$2 line replaced=0 tmp
    tmp=$(mktemp "$repo/.env.tmp.XXXXXX")
    if [[ -f $env_file ]]; then
        while IFS= read -r line || [[ -n $line ]]; do
            if [[ $(env_line_key "$line" || true) == "$key" ]]; then
                if ((replaced == 0)); then
                    printf '%s=%s\n' "$key" "$value"
                    replaced=1
                fi
            else
                printf '%s\n' "$line"
            fi
        done <"$env_file" >"$tmp"
    fi
    if ((replaced == 0)); then
        printf '%s=%s\n' "$key" "$value" >>"$tmp"
    fi
    chmod 0600 "$tmp"
    mv -f -- "$tmp" "$env_file"
}

valid_port() {
    [[ $1 =~ ^[0-9]{1,5}$ ]] && (($1 >= 1024 && $1 <= 65535))
}

new_api_key() {
    if command -v openssl >/dev/null 2>&1; then
        openssl rand -base64 32
    else
        head -c 32 /dev/urandom | base64
    fi
}

# --- where the cluster lives -------------------------------------------------

pointer_get() {
    local key=$1 line
    [[ -f $pointer ]] || return 1
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $line == "$key="* ]]; then
            printf '%s\n' "${line#*=}"
            return 0
        fi
    done <"$pointer"
    return 1
}

pointer_write() {
    local dir=$1 port=$2
    printf '%s\n' \
        '# Local PostgreSQL cluster of scripts/run.sh (see scripts/local-db.sh); not committed.' \
        "cluster_dir=$dir" \
        "port=$port" >"$pointer"
}

derived_dir() {
    local hash
    hash=$(printf '%s' "$repo" | sha256sum | cut -c1-12)
    printf '/var/tmp/halvorn-pg-%s-%s\n' "$(id -u)" "$hash"
}

# The remembered directory when it is still ours, else the derived one.
cluster_dir() {
    local dir
    if dir=$(pointer_get cluster_dir) && [[ $dir == /* ]]; then
        if [[ ! -e $dir ]] || [[ -d $dir && $(stat -c %U -- "$dir") == "$(pg_owner_name)" ]]; then
            printf '%s\n' "$dir"
            return 0
        fi
        say "ignoring $dir from .local-pg: it does not belong to $(pg_owner_name)"
    fi
    derived_dir
}

# --- commands ------------------------------------------------------------------

cmd_setup() {
    local base port old_port env_port created=0
    local db_user db_name db_password api_key

    base=$(cluster_dir)
    old_port=$(pointer_get port || true)
    env_port=$(env_get DATABASE_PORT || true)

    if ! pg_cluster_exists "$base"; then
        if [[ -e $base ]]; then
            # Left over from an interrupted setup.
            pg_cluster_remove "$base"
        fi
        pg_make_dir "$base"
        port=""
        for candidate in "$old_port" "$env_port"; do
            if valid_port "$candidate" && ! pg_port_in_use "$candidate"; then
                port=$candidate
                break
            fi
        done
        [[ -n $port ]] || port=$(pg_free_port)
        say "creating the local PostgreSQL cluster in $base (port $port)"
        pg_cluster_init "$base" "$port" "$superuser"
        created=1
    fi
    port=$(pg_cluster_port "$base")
    pointer_write "$base" "$port"

    if ! pg_cluster_is_running "$base"; then
        say "starting the local PostgreSQL cluster (port $port)"
        pg_cluster_start_on_free_port "$base"
        port=$(pg_cluster_port "$base")
        pointer_write "$base" "$port"
    fi

    # .env: keep what is there, add what is missing.
    if [[ ! -f $env_file ]]; then
        say "writing .env"
        (umask 077 && printf '%s\n' '# Settings of the local service (written by scripts/run.sh; not committed).' >"$env_file")
    fi
    [[ -n $(env_get DATABASE_HOST || true) ]] || env_put DATABASE_HOST 127.0.0.1
    if ! valid_port "$env_port"; then
        env_put DATABASE_PORT "$port"
    elif [[ $env_port != "$port" ]]; then
        if ((created)) || [[ $env_port == "$old_port" ]]; then
            say "the local cluster is on port $port now; updating DATABASE_PORT in .env"
            env_put DATABASE_PORT "$port"
        else
            say "warning: DATABASE_PORT in .env is $env_port, the local cluster listens on $port"
        fi
    fi
    db_user=$(env_get DATABASE_USERNAME || true)
    if [[ -z $db_user ]]; then
        db_user=trelbin
        env_put DATABASE_USERNAME "$db_user"
    fi
    db_password=$(env_get DATABASE_PASSWORD || true)
    if [[ -z $db_password ]]; then
        db_password=$(pg_random_hex 16)
        env_put DATABASE_PASSWORD "$db_password"
    fi
    db_name=$(env_get DATABASE_NAME || true)
    if [[ -z $db_name ]]; then
        db_name=qz
        env_put DATABASE_NAME "$db_name"
    fi
    api_key=$(env_get API_KEY || true)
    if [[ -z $api_key ]]; then
        api_key=$(new_api_key)
        env_put API_KEY "$api_key"
        say "wrote a new API_KEY into .env: clients seal their key tokens with it (README, \"Key tokens\")"
    fi
    case $(env_get DATABASE_HOST || true) in
        127.0.0.1 | localhost) ;;
        *) say "note: DATABASE_HOST in .env is not this machine; the service will not use the local cluster" ;;
    esac

    # The role always gets the password of .env, so a recreated cluster or an
    # edited .env keep working.
    local role pw db
    role=$(pg_sql_literal "$db_user")
    pw=$(pg_sql_literal "$db_password")
    db=$(pg_sql_literal "$db_name")
    pg_cluster_psql "$base" <<SQL
SELECT format('CREATE ROLE %I LOGIN', $role)
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = $role) \gexec
SELECT format('ALTER ROLE %I WITH LOGIN PASSWORD %L', $role, $pw) \gexec
SELECT format('CREATE DATABASE %I OWNER %I', $db, $role)
 WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = $db) \gexec
SQL
    say "database \"$db_name\" of role \"$db_user\" is ready on 127.0.0.1:$port"
}

existing_cluster() {
    local base
    base=$(cluster_dir)
    if ! pg_cluster_exists "$base"; then
        die "there is no local cluster yet (scripts/run.sh or scripts/local-db.sh setup creates it)"
    fi
    printf '%s\n' "$base"
}

cmd_start() {
    local base
    base=$(existing_cluster)
    pg_cluster_start_on_free_port "$base"
    pointer_write "$base" "$(pg_cluster_port "$base")"
}

cmd_stop() {
    local base
    base=$(cluster_dir)
    if pg_cluster_exists "$base"; then
        pg_cluster_stop "$base"
    fi
}

cmd_status() {
    local base state
    base=$(cluster_dir)
    if ! pg_cluster_exists "$base"; then
        printf 'no local cluster (would live in %s)\n' "$base"
        return 0
    fi
    state=stopped
    if pg_cluster_is_running "$base"; then
        state=running
    fi
    printf 'cluster: %s\nport: %s\nstate: %s\nlog: %s\n' \
        "$base" "$(pg_cluster_port "$base")" "$state" "$base/postgres.log"
}

cmd_psql() {
    local base db
    base=$(existing_cluster)
    db=$(env_get DATABASE_NAME || true)
    pg_cluster_start "$base"
    pg_cluster_psql "$base" -d "${db:-qz}" "$@"
}

cmd_destroy() {
    local base
    base=$(cluster_dir)
    if [[ -e $base ]]; then
        say "deleting the local cluster in $base"
        pg_cluster_remove "$base"
    fi
    rm -f -- "$pointer"
}

command=${1:-setup}
[[ $# -eq 0 ]] || shift
case $command in
    setup) cmd_setup ;;
    start) cmd_start ;;
    stop) cmd_stop ;;
    status) cmd_status ;;
    psql) cmd_psql "$@" ;;
    destroy) cmd_destroy ;;
    -h | --help | help) awk 'NR > 2 && /^#/ { sub(/^# ?/, ""); print; next } NR > 2 { exit }' "${BASH_SOURCE[0]}" ;;
    *) die "unknown command '$command' (setup, start, stop, status, psql, destroy)" ;;
esac

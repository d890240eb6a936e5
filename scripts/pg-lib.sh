# shellcheck shell=bash
#
# pg-lib.sh: private PostgreSQL 15 clusters for the project's scripts.
#
# Source it from a bash script that runs with `set -euo pipefail`:
#
#     source "$repo/scripts/pg-lib.sh"
#
# A cluster lives in one "cluster directory" (called BASE below):
#
#     BASE/data/           the data directory (initdb)
#     BASE/postgres.log    the server log (pg_ctl -l)
#     BASE/.s.PGSQL.PORT   the Unix socket (unix_socket_directories = BASE)
#     BASE/cluster.info    port and superuser name, read by the functions here
#     BASE/.project-pg     marker: pg_cluster_remove only deletes marked directories
#
# The server listens on 127.0.0.1 only, with scram-sha-256 password
# authentication over TCP; the Unix socket (trust) is reachable only by the
# cluster owner, since BASE has mode 0700. When the caller is root the cluster
# owner is the "postgres" system user and every server program runs through
# runuser; otherwise the caller owns and runs everything. The Debian-managed
# cluster (pg_createcluster, the postgresql service) is never touched.
#
# Functions:
#   pg_bin NAME                  path of a PostgreSQL 15 program (initdb, pg_ctl, psql, ...)
#   pg_owner_name                user that owns and runs clusters (postgres when root)
#   pg_as_owner CMD [ARG...]     run CMD as the cluster owner, from /
#   pg_random_hex BYTES          BYTES random bytes as lower-case hex (passwords)
#   pg_port_in_use PORT          status 0 when something uses TCP PORT on this machine
#   pg_free_port                 print a TCP port that nothing uses (20000-31999)
#   pg_make_dir PATH             create (or reuse) PATH as an empty-or-ours cluster directory
#   pg_make_temp_dir [PREFIX]    create a fresh cluster directory under /tmp, print its path
#   pg_cluster_init [--throwaway] BASE PORT SUPERUSER [PASSWORD]
#                                initdb into BASE/data and configure it; PASSWORD is the
#                                superuser's (without one it cannot log in over TCP);
#                                --throwaway trades durability for speed (no fsync)
#   pg_cluster_exists BASE       status 0 when BASE holds an initialised cluster
#   pg_cluster_set BASE NAME VALUE
#                                set a server parameter (takes effect at the next start)
#   pg_cluster_port BASE         print the cluster's port
#   pg_cluster_set_port BASE PORT
#                                move the cluster to another port (at the next start)
#   pg_cluster_superuser BASE    print the cluster's superuser name
#   pg_cluster_is_running BASE   status 0 when the server is running
#   pg_cluster_start BASE        start the server (pg_ctl -w) unless it runs; on failure the
#                                end of the log goes to stderr
#   pg_cluster_start_on_free_port BASE [TRIES]
#                                start; when the port was taken meanwhile, move to a free
#                                one and retry (prints a note on stderr when it moves)
#   pg_cluster_stop BASE         stop the server (fast shutdown) if it runs
#   pg_cluster_remove BASE       stop the server and delete BASE
#   pg_cluster_psql BASE [PSQL ARG...]
#                                psql as the superuser over the socket, database "postgres",
#                                ON_ERROR_STOP on; standard input passes through
#   pg_sql_literal TEXT          print TEXT as an SQL string literal
#   pg_throwaway_setup BASE SUPERUSER PASSWORD [NAME=VALUE...]
#                                init a throwaway cluster in BASE (from pg_make_temp_dir) on a
#                                free port with the given server parameters, and start it
#
# Typical throwaway use (the caller owns the cleanup):
#
#     base=""
#     trap '[[ -z $base ]] || pg_cluster_remove "$base"' EXIT
#     base=$(pg_make_temp_dir my-tool-pg)
#     password=$(pg_random_hex 16)
#     pg_throwaway_setup "$base" postgres "$password" max_connections=300
#     port=$(pg_cluster_port "$base")

PG_LIB_BINDIR=${PG_LIB_BINDIR:-/usr/lib/postgresql/15/bin}

_pg_err() {
    printf 'pg-lib: %s\n' "$*" >&2
}

pg_bin() {
    local path="$PG_LIB_BINDIR/$1"
    if [[ ! -x $path ]]; then
        _pg_err "$path not found (is postgresql-15 installed?)"
        return 1
    fi
    printf '%s\n' "$path"
}

_pg_is_root() {
    [[ $(id -u) -eq 0 ]]
}

pg_owner_name() {
    if _pg_is_root; then
        printf 'postgres\n'
    else
        id -un
    fi
}

pg_as_owner() {
    if _pg_is_root; then
        if ! id -u postgres >/dev/null 2>&1; then
            _pg_err "the system user 'postgres' does not exist (is postgresql-15 installed?)"
            return 1
        fi
        # From / so that a caller's unreadable working directory (say, under
        # /root) does not trouble the PostgreSQL programs.
        (cd / && runuser -u postgres -- "$@")
    else
        (cd / && "$@")
    fi
}

# Writes standard input to FILE as the cluster owner (FILE is replaced).
_pg_owner_write() {
    pg_as_owner tee -- "$1" >/dev/null
}

pg_random_hex() {
    local bytes=$1
    if command -v openssl >/dev/null 2>&1; then
        openssl rand -hex "$bytes"
    else
        head -c "$bytes" /dev/urandom | od -An -tx1 | tr -d ' \n'
        printf '\n'
    fi
}

pg_port_in_use() {
    local port=$1
    if command -v ss >/dev/null 2>&1; then
        # Any TCP socket bound to the port, listening or not.
        if [[ -n $(ss -Htan "sport = :$port" 2>/dev/null) ]]; then
            return 0
        fi
    fi
    # A listener on loopback accepts the connection; a free port refuses it.
    # shellcheck disable=SC2016 # expanded by the inner shell
    if timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$port" 2>/dev/null; then
        return 0
    fi
    return 1
}

pg_free_port() {
    local attempt port
    # Below the kernel's usual ephemeral range (32768-60999), so outgoing
    # connections do not grab the port between this probe and the server start.
    for ((attempt = 0; attempt < 500; attempt++)); do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
        if ! pg_port_in_use "$port"; then
            printf '%s\n' "$port"
            return 0
        fi
    done
    _pg_err "found no free TCP port in 20000-31999"
    return 1
}

_pg_marker() {
    printf '%s/.project-pg' "$1"
}

_pg_prepare_dir() {
    local dir=$1
    if _pg_is_root; then
        chown postgres:postgres -- "$dir"
    fi
    chmod 0700 -- "$dir"
    : | _pg_owner_write "$(_pg_marker "$dir")"
}

pg_make_dir() {
    local dir=$1 owner
    if [[ -e $dir ]]; then
        if [[ ! -d $dir ]]; then
            _pg_err "$dir exists and is not a directory"
            return 1
        fi
        owner=$(stat -c %U -- "$dir")
        if [[ $owner != "$(pg_owner_name)" ]]; then
            _pg_err "$dir belongs to $owner, not to $(pg_owner_name)"
            return 1
        fi
        if [[ ! -e $(_pg_marker "$dir") && -n $(ls -A -- "$dir") ]]; then
            _pg_err "$dir is not empty and is no cluster directory of this project"
            return 1
        fi
    else
        mkdir -p -- "$dir"
    fi
    _pg_prepare_dir "$dir"
}

pg_make_temp_dir() {
    local prefix=${1:-project-pg} dir
    # Always under /tmp: a private TMPDIR (or a home directory) may be
    # unreachable for the postgres user.
    dir=$(mktemp -d "/tmp/$prefix.XXXXXXXX")
    if ! _pg_prepare_dir "$dir"; then
        rm -rf -- "$dir"
        return 1
    fi
    printf '%s\n' "$dir"
}

# Reads KEY from BASE/cluster.info.
_pg_info_get() {
    local base=$1 key=$2 line
    if [[ ! -r $base/cluster.info ]]; then
        _pg_err "$base is no initialised cluster directory"
        return 1
    fi
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $line == "$key="* ]]; then
            printf '%s\n' "${line#*=}"
            return 0
        fi
    done <"$base/cluster.info"
    _pg_err "$base/cluster.info has no $key"
    return 1
}

_pg_info_write() {
    local base=$1 port=$2 superuser=$3
    printf 'port=%s\nsuperuser=%s\n' "$port" "$superuser" | _pg_owner_write "$base/cluster.info"
}

pg_cluster_exists() {
    [[ -f $1/data/PG_VERSION && -f $1/cluster.info ]]
}

pg_cluster_port() {
    _pg_info_get "$1" port
}

pg_cluster_superuser() {
    _pg_info_get "$1" superuser
}

# Server parameters of the project live in data/project.conf, included at the
# end of postgresql.conf, one "name = 'value'" line each.
pg_cluster_set() {
    local base=$1 name=$2 value=$3 file line
    file="$base/data/project.conf"
    local -a lines=()
    if [[ -f $file ]]; then
        while IFS= read -r line || [[ -n $line ]]; do
            [[ $line == "$name = "* ]] || lines+=("$line")
        done <"$file"
    fi
    lines+=("$name = '${value//\'/\'\'}'")
    printf '%s\n' "${lines[@]}" | _pg_owner_write "$file"
}

pg_cluster_set_port() {
    local base=$1 port=$2 superuser
    superuser=$(pg_cluster_superuser "$base")
    pg_cluster_set "$base" port "$port"
    _pg_info_write "$base" "$port" "$superuser"
}

pg_cluster_init() {
    local throwaway=0
    if [[ ${1-} == --throwaway ]]; then
        throwaway=1
        shift
    fi
    local base=$1 port=$2 superuser=$3 password=${4-}
    local data="$base/data" initdb output status=0

    if [[ ! -e $(_pg_marker "$base") ]]; then
        _pg_err "$base was not made by pg_make_dir or pg_make_temp_dir"
        return 1
    fi
    if [[ -e $data ]]; then
        _pg_err "$data already exists"
        return 1
    fi
    initdb=$(pg_bin initdb)

    local -a args=(-D "$data" -U "$superuser" -E UTF8 --locale=C.UTF-8
        --auth-local=trust --auth-host=scram-sha-256 --no-instructions)
    if ((throwaway)); then
        args+=(--no-sync)
    fi
    if [[ -n $password ]]; then
        printf '%s\n' "$password" | _pg_owner_write "$base/.pwfile"
        args+=("--pwfile=$base/.pwfile")
    fi
    output=$(pg_as_owner "$initdb" "${args[@]}" 2>&1) || status=$?
    rm -f -- "$base/.pwfile"
    if ((status != 0)); then
        printf '%s\n' "$output" >&2
        _pg_err "initdb failed in $data"
        return "$status"
    fi

    printf '%s\n' "include_if_exists = 'project.conf'" | pg_as_owner tee -a -- "$data/postgresql.conf" >/dev/null
    # Only the owner reaches the socket (BASE is 0700); TCP only on 127.0.0.1,
    # with passwords.
    printf '%s\n' \
        '# TYPE  DATABASE  USER  ADDRESS       METHOD' \
        'local   all       all                 trust' \
        'host    all       all   127.0.0.1/32  scram-sha-256' |
        _pg_owner_write "$data/pg_hba.conf"

    pg_cluster_set "$base" port "$port"
    pg_cluster_set "$base" listen_addresses 127.0.0.1
    pg_cluster_set "$base" unix_socket_directories "$base"
    pg_cluster_set "$base" password_encryption scram-sha-256
    if ((throwaway)); then
        pg_cluster_set "$base" fsync off
        pg_cluster_set "$base" synchronous_commit off
        pg_cluster_set "$base" full_page_writes off
    fi
    _pg_info_write "$base" "$port" "$superuser"
}

pg_cluster_is_running() {
    local base=$1 pg_ctl
    [[ -d $base/data ]] || return 1
    pg_ctl=$(pg_bin pg_ctl)
    pg_as_owner "$pg_ctl" status -D "$base/data" >/dev/null 2>&1
}

_pg_show_log() {
    local base=$1
    if [[ -f $base/postgres.log ]]; then
        printf -- '--- last lines of %s ---\n' "$base/postgres.log" >&2
        tail -n 20 -- "$base/postgres.log" >&2 || true
        printf -- '---\n' >&2
    fi
}

# Starts without reporting the log on failure (the retrying start decides).
_pg_try_start() {
    local base=$1 pg_ctl
    pg_ctl=$(pg_bin pg_ctl)
    pg_as_owner "$pg_ctl" start -D "$base/data" -l "$base/postgres.log" -w -t 90 >/dev/null 2>&1
}

pg_cluster_start() {
    local base=$1
    if pg_cluster_is_running "$base"; then
        return 0
    fi
    if ! _pg_try_start "$base"; then
        _pg_err "the server in $base did not start"
        _pg_show_log "$base"
        return 1
    fi
}

pg_cluster_start_on_free_port() {
    local base=$1 tries=${2:-5} attempt port
    if pg_cluster_is_running "$base"; then
        return 0
    fi
    for ((attempt = 1; attempt <= tries; attempt++)); do
        if _pg_try_start "$base"; then
            return 0
        fi
        port=$(pg_cluster_port "$base")
        if pg_cluster_is_running "$base" || ! pg_port_in_use "$port"; then
            break
        fi
        port=$(pg_free_port)
        _pg_err "the cluster's port was taken; moving it to $port"
        pg_cluster_set_port "$base" "$port"
    done
    _pg_err "the server in $base did not start"
    _pg_show_log "$base"
    return 1
}

pg_cluster_stop() {
    local base=$1 pg_ctl
    if ! pg_cluster_is_running "$base"; then
        return 0
    fi
    pg_ctl=$(pg_bin pg_ctl)
    if ! pg_as_owner "$pg_ctl" stop -D "$base/data" -m fast -w -t 60 >/dev/null 2>&1; then
        pg_as_owner "$pg_ctl" stop -D "$base/data" -m immediate -w -t 30 >/dev/null 2>&1 || {
            _pg_err "could not stop the server in $base"
            return 1
        }
    fi
}

pg_cluster_remove() {
    local base=$1
    if [[ -z $base || $base == / || ! -d $base ]]; then
        return 0
    fi
    if [[ ! -e $(_pg_marker "$base") ]]; then
        _pg_err "refusing to delete $base: no cluster directory of this project"
        return 1
    fi
    pg_cluster_stop "$base" || true
    rm -rf -- "$base"
}

pg_cluster_psql() {
    local base=$1 psql port superuser
    shift
    psql=$(pg_bin psql)
    port=$(pg_cluster_port "$base")
    superuser=$(pg_cluster_superuser "$base")
    pg_as_owner "$psql" -X -q -v ON_ERROR_STOP=1 -h "$base" -p "$port" -U "$superuser" -d postgres "$@"
}

pg_sql_literal() {
    local text=${1//\'/\'\'}
    printf "'%s'" "$text"
}

pg_throwaway_setup() {
    local base=$1 superuser=$2 password=$3 setting port
    shift 3
    port=$(pg_free_port)
    pg_cluster_init --throwaway "$base" "$port" "$superuser" "$password"
    for setting in "$@"; do
        pg_cluster_set "$base" "${setting%%=*}" "${setting#*=}"
    done
    pg_cluster_start_on_free_port "$base"
}

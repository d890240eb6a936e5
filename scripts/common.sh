# shellcheck shell=bash
#
# common.sh: small helpers shared by the scripts in this directory.
# Source it from a bash script that runs with `set -euo pipefail`.
#
#   say TEXT...        print a progress line on stderr
#   die TEXT...        print an error on stderr and exit 1
#   build_jobs         number of parallel compile jobs: BUILD_JOBS when set, else
#                      the cores available, fewer when memory is short (about
#                      1.5 GiB per job)

say() {
    printf '==> %s\n' "$*" >&2
}

die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}

build_jobs() {
    local jobs mem_kb mem_jobs
    if [[ ${BUILD_JOBS-} =~ ^[1-9][0-9]*$ ]]; then
        printf '%s\n' "$BUILD_JOBS"
        return 0
    fi
    jobs=$(nproc 2>/dev/null || echo 2)
    mem_kb=$(awk '/^MemAvailable:/ { print $2; exit }' /proc/meminfo 2>/dev/null || true)
    if [[ $mem_kb =~ ^[0-9]+$ ]]; then
        mem_jobs=$((mem_kb / (1536 * 1024)))
        ((mem_jobs >= 1)) || mem_jobs=1
        ((mem_jobs >= jobs)) || jobs=$mem_jobs
    fi
    printf '%s\n' "$jobs"
}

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
#   strict_configure CMAKE-ARG...
#                      cmake's configure step for the builds that check the
#                      code (tests, fuzz targets): a compiler warning in the
#                      build becomes an error, and a CMake warning fails the
#                      configure (it is printed all the same)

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

strict_configure() {
    local errors status=0
    # A configure that goes well writes nothing on standard error: CMake's
    # warnings, like its errors, go there and progress goes to standard output.
    { errors=$(cmake "$@" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON 2>&1 >&3 3>&-); } 3>&1 || status=$?
    if [[ -n $errors ]]; then
        printf '%s\n' "$errors" >&2
        if ((status == 0)); then
            say "CMake warned while configuring (above); these builds must configure without warnings"
            status=1
        fi
    fi
    return "$status"
}

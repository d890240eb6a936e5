#!/usr/bin/env bash
#
# test.sh: installs what is missing, builds the service and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (RelWithDebInfo), starts a throwaway PostgreSQL cluster on a
# free port and runs the test suite with CTest against it; then builds the fuzz targets with clang and runs
# each of them briefly on its seed corpus (scripts/fuzz.sh). The cluster is stopped and deleted however the
# script ends.
#
#   scripts/test.sh [CTEST ARG...]     e.g. scripts/test.sh -R Login (CTest arguments skip the fuzz targets)
#
# A sanitizer report in any process, the test binary or a service that a test started, fails the run: the
# first report ends that process (halt_on_error), the test that started it fails, and the reports are
# printed at the end. The exit status is 0 only when CTest passed, no report was made and no fuzz target
# failed.
#
# These builds must be free of warnings: a compiler warning is an error here (not in scripts/run.sh's
# release build), and a CMake warning while configuring stops the script.
#
#   SANITIZE=0      build into build/ without sanitizers (faster to build and to run)
#   FUZZ_SECONDS=N  fuzz each target for N seconds (default 5); 0 skips the fuzz targets
#
# The tests get the cluster through TEST_PG_HOST, TEST_PG_PORT, TEST_PG_USER
# and TEST_PG_PASSWORD: a superuser that logs in over TCP with its password
# (scram-sha-256); they create and drop databases of their own.

set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/pg-lib.sh
source scripts/pg-lib.sh

scripts/install-deps.sh

sanitize=${SANITIZE:-1}
fuzz_seconds=${FUZZ_SECONDS:-5}
[[ $fuzz_seconds =~ ^[0-9]+$ ]] || die "FUZZ_SECONDS must be a number of seconds"
fuzz=1
if ((fuzz_seconds == 0 || $# > 0)); then
    fuzz=0
fi

jobs=$(build_jobs)
if [[ $sanitize == 0 ]]; then
    build=build
    say "configuring build/ (RelWithDebInfo, tests on, no sanitizers)"
    strict_configure -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSANITIZE=OFF \
        --log-level=WARNING
else
    build=build-asan
    say "configuring build-asan/ (RelWithDebInfo, tests on, AddressSanitizer and UndefinedBehaviorSanitizer)"
    strict_configure -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSANITIZE=ON \
        --log-level=WARNING
fi
say "building with $jobs jobs"
cmake --build "$build" -j "$jobs"
if ((fuzz)); then
    scripts/fuzz.sh --build-only
fi

cluster=""
reports=""
# shellcheck disable=SC2317 # called from the EXIT trap
cleanup() {
    if [[ -n $cluster ]]; then
        pg_cluster_remove "$cluster" || true
        cluster=""
    fi
    if [[ -n $reports ]]; then
        rm -rf -- "$reports"
        reports=""
    fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

cluster=$(pg_make_temp_dir halvorn-test-pg)
password=$(pg_random_hex 16)
superuser=postgres
say "starting a throwaway PostgreSQL cluster in $cluster"
pg_throwaway_setup "$cluster" "$superuser" "$password" max_connections=300

export TEST_PG_HOST=127.0.0.1
TEST_PG_PORT=$(pg_cluster_port "$cluster")
export TEST_PG_PORT
export TEST_PG_USER="$superuser"
export TEST_PG_PASSWORD="$password"
say "PostgreSQL is listening on 127.0.0.1:$TEST_PG_PORT"

if [[ $sanitize != 0 ]]; then
    # AddressSanitizer writes each process's report to a file of its own here; UndefinedBehaviorSanitizer
    # writes to standard error, which CTest shows and the service fixture checks.
    reports=$(mktemp -d /tmp/halvorn-sanitizer.XXXXXXXX)
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
fi

status=0
ctest --test-dir "$build" --output-on-failure -j 4 "$@" || status=$?

if [[ -n $reports ]] && [[ -n $(ls -A -- "$reports") ]]; then
    for report in "$reports"/*; do
        printf -- '--- sanitizer report %s ---\n' "$(basename "$report")" >&2
        cat -- "$report" >&2
    done
    say "sanitizer reports were made (above)"
    ((status != 0)) || status=1
fi

if ((fuzz)); then
    scripts/fuzz.sh --no-build "$fuzz_seconds" || { ((status != 0)) || status=1; }
fi
exit "$status"

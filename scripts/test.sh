#!/usr/bin/env bash
#
# test.sh: installs what is missing, builds the service and its tests into
# build/ (RelWithDebInfo), starts a throwaway PostgreSQL cluster on a free
# port and runs the test suite with CTest against it. The cluster is stopped
# and deleted however the script ends; the exit status is CTest's.
#
#   scripts/test.sh [CTEST ARG...]     e.g. scripts/test.sh -R Login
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

jobs=$(build_jobs)
say "configuring build/ (RelWithDebInfo, tests on)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON --log-level=WARNING
say "building with $jobs jobs"
cmake --build build -j "$jobs"

cluster=""
# shellcheck disable=SC2317 # called from the EXIT trap
cleanup() {
    if [[ -n $cluster ]]; then
        pg_cluster_remove "$cluster" || true
        cluster=""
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

status=0
ctest --test-dir build --output-on-failure -j 4 "$@" || status=$?
exit "$status"

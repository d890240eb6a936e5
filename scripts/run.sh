#!/usr/bin/env bash
#
# run.sh: installs what is missing, builds the release binary into
# build-release/, sets up (first run) or reuses (later runs) the checkout's
# local PostgreSQL cluster and .env (see scripts/local-db.sh), and then serves
# on http://127.0.0.1:3003 in the foreground from the repository root, where
# the service reads .env.
#
#   scripts/run.sh [RUN ARG...]     e.g. scripts/run.sh --log debug
#
# The arguments go to `Run serve`. When they name an address of their own
# (--hostname/-H, --port/-p, --bind/-b or --unix-socket), the default
# 127.0.0.1:3003 is left out. The cluster keeps running when the service
# stops; scripts/local-db.sh stop stops it.

set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
# shellcheck source=scripts/common.sh
source scripts/common.sh

scripts/install-deps.sh

jobs=$(build_jobs)
say "building build-release/Run (Release)"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --log-level=WARNING
cmake --build build-release --target Run -j "$jobs"

scripts/local-db.sh setup

address=(--hostname 127.0.0.1 --port 3003)
for arg in "$@"; do
    case $arg in
        -H | -H* | --hostname | --hostname=* | -p | -p* | --port | --port=* | \
            -b | -b* | --bind | --bind=* | --unix-socket | --unix-socket=*)
            address=()
            break
            ;;
    esac
done

command=(build-release/Run serve "${address[@]}" "$@")
say "serving: ${command[*]}"
if ((${#address[@]})); then
    say "the service answers under http://127.0.0.1:3003/api/v2.0 (that URL is its banner; the bare root answers 404)"
else
    say "the service answers under /api/v2.0 at the address given (that path is its banner; the bare root answers 404)"
fi
say "API_KEY (in .env) opens the key tokens that name records; 'build-release/Run routes' lists every route"
exec "${command[@]}"

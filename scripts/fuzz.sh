#!/usr/bin/env bash
#
# fuzz.sh: builds the libFuzzer targets of Tests/Fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ and runs each of them for a while on its corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    every target (or the named ones) for SECONDS each (default 60)
#   scripts/fuzz.sh --build-only             build, run nothing
#   scripts/fuzz.sh --no-build SECONDS ...   run what was built
#
# A run first replays the target's checked-in seeds (Tests/Fuzz/corpus/<target>) and what earlier runs
# found (build-fuzz/corpus/<target>, where new finds go; the checked-in seeds are never written), then
# fuzzes until the time is up. An input that breaks a property or makes a sanitizer report is kept in
# build-fuzz/artifacts/<target>/; the end of that target's log is printed and the script exits 1.
# Reproduce with build-fuzz/<target> <artifact>. FUZZ_JOBS targets run at the same time (default: half
# the cores). A Tests/Fuzz/<target>.dict file is handed to the target as its dictionary. As in
# scripts/test.sh, a compiler or CMake warning fails the build.

set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
# shellcheck source=scripts/common.sh
source scripts/common.sh

build=1
run=1
case ${1-} in
--build-only) run=0; shift ;;
--no-build) build=0; shift ;;
esac
seconds=60
if [[ ${1-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
requested=("$@")

out="$repo/build-fuzz"
if ((build)); then
    command -v clang++ >/dev/null 2>&1 || die "clang++ not found (scripts/install-deps.sh installs it)"
    say "configuring build-fuzz/ (clang, libFuzzer, ASan, UBSan)"
    strict_configure -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON \
        --log-level=WARNING >/dev/null
    jobs=$(build_jobs)
    say "building the fuzz targets with $jobs jobs"
    cmake --build "$out" -j "$jobs"
fi
((run)) || exit 0

targets=()
for src in Tests/Fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    if ((${#requested[@]} > 0)); then
        for r in "${requested[@]}"; do
            [[ $r == "$name" ]] && targets+=("$name")
        done
    else
        targets+=("$name")
    fi
done
((${#targets[@]} > 0)) || die "no such fuzz target: ${requested[*]}"

parallel=${FUZZ_JOBS:-$(($(nproc) / 2))}
((parallel >= 1)) || parallel=1

# Reports go to the target's log, and the first one ends the run.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

mkdir -p "$out/logs"
run_target() {
    local name=$1 seeds="$repo/Tests/Fuzz/corpus/$1" found="$out/corpus/$1" artifacts="$out/artifacts/$1/"
    local -a args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts")
    [[ -f $repo/Tests/Fuzz/$name.dict ]] && args+=(-dict="$repo/Tests/Fuzz/$name.dict")
    mkdir -p "$found" "$artifacts"
    [[ -d $seeds ]] || die "$name has no seed corpus in Tests/Fuzz/corpus/$name"
    "$out/$name" "${args[@]}" "$found" "$seeds" >"$out/logs/$name.log" 2>&1
}

say "fuzzing ${#targets[@]} targets for ${seconds} s each, $parallel at a time"
declare -A pids=()
failed=()
finish() {
    local name=$1
    if wait "${pids[$name]}"; then
        printf '    %-22s ok   %s\n' "$name" "$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$out/logs/$name.log" |
            grep -Eo '[0-9]+$' | sed 's/$/ inputs/')" >&2
    else
        failed+=("$name")
        printf '    %-22s FAILED (log: build-fuzz/logs/%s.log)\n' "$name" "$name" >&2
        tail -n 40 "$out/logs/$name.log" >&2
    fi
    unset "pids[$name]"
}
for name in "${targets[@]}"; do
    while ((${#pids[@]} >= parallel)); do
        sleep 0.2
        for running in "${!pids[@]}"; do
            kill -0 "${pids[$running]}" 2>/dev/null || finish "$running"
        done
    done
    run_target "$name" &
    pids[$name]=$!
done
for running in "${!pids[@]}"; do
    finish "$running"
done

if ((${#failed[@]} > 0)); then
    printf 'error: fuzz targets failed: %s\n' "${failed[*]}" >&2
    exit 1
fi
say "no target failed"

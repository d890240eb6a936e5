#!/usr/bin/env bash
#
# install-deps.sh: installs the Debian 12 packages that building, testing and
# running the service need, and only those that are missing. When all of them
# are installed it does nothing (apt is not even called). Runs apt as root, or
# through sudo for a normal user.
#
# Boost comes as the 1.81 packages; libboost-dev (Boost 1.74) conflicts with
# them and is never asked for.

set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libboost1.81-dev libboost-json1.81-dev
    libpq-dev libssl-dev libcrypt-dev libspdlog-dev libcli11-dev
    googletest libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    postgresql-15 pgbouncer libfaketime ca-certificates openssl
)

is_installed() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null || true)
    # One line per installed architecture.
    [[ $'\n'$status$'\n' == *$'\n'installed$'\n'* ]]
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo env)
else
    printf 'error: missing packages: %s\n' "${missing[*]}" >&2
    printf 'error: run this as root, or install sudo, to install them\n' >&2
    exit 1
fi

printf '==> installing: %s\n' "${missing[*]}" >&2
if is_installed libboost-dev; then
    printf '==> note: libboost-dev (Boost 1.74) conflicts with the Boost 1.81 packages and will be removed\n' >&2
fi

apt_env=(DEBIAN_FRONTEND=noninteractive)
apt_opts=(-o DPkg::Lock::Timeout=300)
if ! "${as_root[@]}" "${apt_env[@]}" apt-get "${apt_opts[@]}" update; then
    printf '==> warning: apt-get update failed; trying the package lists at hand\n' >&2
fi
"${as_root[@]}" "${apt_env[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${missing[@]}" </dev/null

for package in "${missing[@]}"; do
    if ! is_installed "$package"; then
        printf 'error: %s is still not installed\n' "$package" >&2
        exit 1
    fi
done

#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrel needs to build, run and test, when they are missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libcurl4-openssl-dev libjpeg62-turbo-dev libjpeg-turbo-progs libpugixml-dev libsodium-dev
    libssl-dev
    libx11-dev libxcb1-dev libxtst-dev xvfb xauth
    libgtest-dev libgmock-dev libbenchmark-dev
    dbus libcpp-httplib-dev python3 python3-pyftpdlib iproute2 util-linux
    fonts-wqy-microhei librsvg2-bin locales
    clang-14 libclang-rt-14-dev clang-format-14
    g++-mingw-w64-x86-64-posix nasm wine64 nsis dpkg-dev autoconf automake libtool
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "error: these packages are missing and installing them needs root or sudo: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Cross-builds the libraries the Windows build of Kestrel links (libjpeg-turbo with its SIMD,
# pugixml, libcurl with HTTP and FTP only and no TLS, libsodium, OpenSSL's libcrypto for the
# updater's SHA-256) as static libraries for x86_64-w64-mingw32, from Debian's own source packages
# (apt-get source) with Debian's MinGW-w64 compilers. Nothing prebuilt is fetched.
#
#   scripts/windows-deps.sh           builds when needed; prints the install prefix as its last line
#   scripts/windows-deps.sh --check   runs the Wine check against the installed prefix
#
# The prefix (KESTREL_WINDOWS_DEPS, ~/.cache/kestrel/windows-deps by default) holds include/ and
# lib/ with lib/pkgconfig (libjpeg, libturbojpeg, pugixml, libcurl, libsodium, libcrypto) and
# lib/cmake (libjpeg-turbo, pugixml). A stamp in it records the newest Debian source versions in
# the indexes, the compiler and this recipe; while they match, nothing is rebuilt. Otherwise
# everything is built afresh in a build folder, installed into a new prefix, checked there (one
# small program per library, built with the cross compiler and run under Wine), and only then put
# in place of the old one.
#
# Consumers of the static libcurl compile with -DCURL_STATICLIB and link ws2_32, crypt32, bcrypt
# and advapi32: its pkg-config file carries both (Cflags, Libs). Those of libsodium may define
# SODIUM_STATIC (nothing requires it with MinGW). Those of libcrypto link ws2_32, gdi32 and crypt32
# (its Libs.private).
#
# A version in the indexes whose files the mirror does not have (an index newer than its pool)
# is passed over for the next older one; the prefix's sources.txt names what it was built from.
set -euo pipefail
shopt -s inherit_errexit

repo=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
cc=${host}-gcc-posix
cxx=${host}-g++-posix
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
jobs=2
packages=(libjpeg-turbo pugixml curl libsodium openssl)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrel
prefix=${KESTREL_WINDOWS_DEPS:-$HOME/.cache/kestrel/windows-deps}
prefix=$(realpath -m "$prefix")
build_root=$cache/windows-deps-build
stamp_name=windows-deps.stamp

say() { echo "windows-deps: $*" >&2; }
die() {
    echo "windows-deps: error: $*" >&2
    exit 1
}

check_tools() {
    local missing=() tool
    for tool in "$cc" "$cxx" "${host}-ar" "${host}-nm" nasm cmake ninja make pkg-config \
        autoreconf automake libtoolize perl apt-get apt-cache dpkg-source dpkg-query flock; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    [ -x "$wine" ] || missing+=("$wine")
    [ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]} (scripts/setup-deps.sh installs them)"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "this step needs root or sudo: $*"
    fi
}

# apt-get source needs deb-src entries. When none gives the packages' sources, the system's binary
# entries (debian.sources, or else the deb lines of sources.list) are copied as deb-src entries in
# a file of their own, and only the indexes of that file are fetched.
sources_known() {
    local p
    for p in "${packages[@]}"; do
        apt-cache showsrc --only-source "$p" 2>/dev/null | awk '/^Version:/ { n++ } END { exit !n }' ||
            return 1
    done
}
ensure_deb_src() {
    sources_known && return 0
    local binary=/etc/apt/sources.list.d/debian.sources src_list entries
    if [ -r "$binary" ]; then
        src_list=/etc/apt/sources.list.d/kestrel-deb-src.sources
        entries=$(sed 's/^Types:.*$/Types: deb-src/' "$binary")
    else
        binary=/etc/apt/sources.list
        src_list=/etc/apt/sources.list.d/kestrel-deb-src.list
        entries=$(sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' "$binary" 2>/dev/null || true)
    fi
    if [ ! -e "$src_list" ]; then
        [ -n "$entries" ] || die "no deb-src entry, and no deb entry in $binary to copy one from"
        say "adding deb-src entries: $src_list (a copy of $binary)"
        printf '%s\n' "$entries" | as_root tee "$src_list.tmp" >/dev/null
        as_root mv "$src_list.tmp" "$src_list"
    fi
    say "fetching the source indexes of $src_list"
    as_root apt-get update -q -o Dir::Etc::SourceList="$src_list" -o Dir::Etc::SourceParts=- \
        -o APT::Get::List-Cleanup=0 >>"$log" 2>&1
    sources_known || die "apt-cache knows no sources of ${packages[*]}"
}

# The versions of a source package in the indexes, newest first (as dpkg orders them).
source_versions() {
    local sorted=() v i
    for v in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -u); do
        i=${#sorted[@]}
        while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[i - 1]}"; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$v
    done
    [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}
source_version() {
    local all
    mapfile -t all < <(source_versions "$1")
    [ ${#all[@]} -gt 0 ] || die "no source version of $1"
    echo "${all[0]}"
}

# What the prefix must have been built from: the sources, the compilers, this recipe (this script
# without its comment lines, and the check programs), and the prefix itself (its pkg-config files
# name it).
wanted_stamp() {
    local recipe
    recipe=$({
        grep -v '^[[:space:]]*#' "$repo/scripts/windows-deps.sh"
        cat "$repo"/scripts/windows-deps-check/*.cpp
    } | sha256sum)
    echo "# Kestrel's Windows dependencies, built by scripts/windows-deps.sh"
    echo "recipe ${recipe%% *}"
    echo "prefix $prefix"
    dpkg-query -W -f 'compiler ${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix \
        g++-mingw-w64-x86-64-posix nasm
    local p
    for p in "${packages[@]}"; do
        echo "source $p ${versions[$p]}"
    done
}

# --- the builds: each installs with DESTDIR=$stage, so the new prefix is $stage$prefix ----------

fetch() { # package -> sets src to the unpacked source folder and built[package] to its version
    local dir=$work/src/$1 v
    for v in $(source_versions "$1"); do
        dpkg --compare-versions "$v" le "${versions[$1]}" || continue
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && apt-get source -q --only-source "$1=$v") >>"$log" 2>&1; then
            built[$1]=$v
            [ "$v" = "${versions[$1]}" ] ||
                say "$1 ${versions[$1]} cannot be fetched from the mirror; building $v"
            src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -print -quit)
            return 0
        fi
    done
    die "apt-get source $1 failed for every version up to ${versions[$1]}"
}

write_toolchain() {
    cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

cmake_build() { # source folder, extra cmake arguments...
    local src=$1 bin
    shift
    bin=$work/build/$(basename "$src")
    cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR:PATH=lib -DCMAKE_INSTALL_INCLUDEDIR:PATH=include "$@" >"$bin.configure.log" 2>&1 ||
        {
            cat "$bin.configure.log" >>"$log"
            return 1
        }
    cat "$bin.configure.log" >>"$log"
    cmake --build "$bin" -j "$jobs" >>"$log" 2>&1
    DESTDIR=$stage cmake --install "$bin" >>"$log" 2>&1
}

autotools_env() {
    export CC=$cc CXX=$cxx AR=${host}-ar RANLIB=${host}-ranlib NM=${host}-nm STRIP=${host}-strip
    export CFLAGS="-O2" CPPFLAGS="" LDFLAGS=""
}

build_libjpeg_turbo() {
    local src=$1
    cmake_build "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
        -DWITH_TURBOJPEG=ON
    # The SIMD extensions must really be in: configure says so, and the library holds the
    # AVX2 routines.
    grep -q 'SIMD extensions: x86_64' "$work/build/$(basename "$src").configure.log" ||
        die "libjpeg-turbo was configured without its x86-64 SIMD extensions"
    "${host}-nm" "$stage$prefix/lib/libjpeg.a" | awk '/jsimd_.*_avx2/ { n++ } END { exit !n }' ||
        die "libjpeg.a holds no AVX2 routines"
}

build_pugixml() {
    cmake_build "$1" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
}

# Debian's patches to curl's build system concern its Linux packages (the GnuTLS and NSS flavours'
# library names, curl-config, Kerberos flags, zsh completion); its source patches (the security
# fixes) are what matters here. Its error texts stay in (no --disable-verbose): the agent logs
# curl_easy_strerror's words. The release's own configure is used as it stands (maintainer mode
# is off, so the patched Makefile.am files are not regenerated), and builds libcurl.a.
build_curl() {
    local src=$1
    (
        cd "$src"
        autotools_env
        ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
            --disable-dependency-tracking \
            --without-ssl --without-zlib --without-brotli --without-zstd --without-libpsl \
            --without-libidn2 --without-librtmp --without-libssh2 --without-libssh \
            --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche \
            --without-hyper --without-libgsasl --without-ca-bundle --without-ca-path \
            --enable-http --enable-ftp --enable-ipv6 --enable-threaded-resolver --enable-proxy \
            --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
            --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb \
            --disable-smtp --disable-gopher --disable-mqtt --disable-websockets \
            --disable-manual --disable-docs --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth \
            --disable-negotiate-auth --disable-aws --disable-dateparse --disable-alt-svc \
            --disable-hsts --disable-doh --disable-netrc --disable-sspi --disable-tls-srp \
            --disable-unix-sockets --disable-libcurl-option
        # Only the library, its headers and its pkg-config file: not the curl tool, the manuals
        # or the tests.
        make -C lib -j "$jobs"
        make -C lib install DESTDIR="$stage"
        make -C include install DESTDIR="$stage"
        make install-pkgconfigDATA DESTDIR="$stage"
    ) >>"$log" 2>&1
}

# Debian's libsodium source holds no configure script: it is generated, as Debian's own build does.
build_libsodium() {
    (
        cd "$1"
        autotools_env
        autoreconf -fi
        ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
            --disable-dependency-tracking
        make -j "$jobs"
        make install DESTDIR="$stage"
    ) >>"$log" 2>&1
}

# Of OpenSSL only libcrypto, for its SHA-256 (with the processor's SHA and AVX2 code paths: the
# assembler parts stay in): no TLS library, programs, engines, provider modules or legacy
# algorithms. Installed by hand (headers, libcrypto.a, libcrypto.pc), since its install targets
# would build all of OpenSSL.
build_openssl() {
    local src=$1
    (
        cd "$src"
        export CC=$cc AR=${host}-ar RANLIB=${host}-ranlib RC=${host}-windres
        unset CFLAGS CPPFLAGS LDFLAGS
        ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy \
            --prefix="$prefix" --libdir=lib
        make -j "$jobs" build_generated
        make -j "$jobs" libcrypto.a libcrypto.pc
        mkdir -p "$stage$prefix/include/openssl" "$stage$prefix/lib/pkgconfig"
        install -m 644 include/openssl/*.h "$stage$prefix/include/openssl/"
        install -m 644 libcrypto.a "$stage$prefix/lib/"
        install -m 644 libcrypto.pc "$stage$prefix/lib/pkgconfig/"
    ) >>"$log" 2>&1
    "${host}-nm" "$stage$prefix/lib/libcrypto.a" | awk '/sha256_block_data_order_shaext/ { n++ } END { exit !n }' ||
        die "libcrypto.a holds no SHA-extension code for SHA-256"
}

# --- the check: one small program per library, built against a prefix and run under Wine --------

check_prefix() { # prefix as built for, folder it is in now (differs while staged), scratch folder
    local target=$1 root=$2 scratch=$3 pc
    mkdir -p "$scratch"
    pc=(env PKG_CONFIG_LIBDIR="$root$target/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
        pkg-config --static)
    local -A modules=([jpeg]=libjpeg [pugixml]=pugixml [sodium]=libsodium [curl]=libcurl
        [crypto]=libcrypto)
    local name exes=()
    for name in jpeg pugixml sodium curl crypto; do
        # shellcheck disable=SC2046 # pkg-config prints several words
        "$cxx" -std=c++20 -O2 -Wall -Wextra -Werror \
            $("${pc[@]}" --cflags "${modules[$name]}") \
            "$repo/scripts/windows-deps-check/$name.cpp" -o "$scratch/$name.exe" \
            -static -static-libgcc -static-libstdc++ \
            $("${pc[@]}" --libs "${modules[$name]}") >>"$log" 2>&1 ||
            die "the $name check program does not build against $root$target"
        exes+=("$scratch/$name.exe")
    done
    local run=(env WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        DISPLAY= sh -c 'for exe; do "$0" "$exe" || exit; done' "$wine" "${exes[@]}")
    if "$repo/scripts/loopback-only.sh" --possible; then
        run=("$repo/scripts/loopback-only.sh" "${run[@]}")
    fi
    local status=0
    "${run[@]}" >"$scratch/wine.out" 2>&1 || status=$?
    WINEPREFIX="$scratch/wineprefix" "$wineserver" -k >/dev/null 2>&1 || true
    cat "$scratch/wine.out" >>"$log"
    [ "$status" -eq 0 ] || die "a check program failed under Wine"
    say "checked under Wine: $(tr -d '\r' <"$scratch/wine.out" | grep '^ok ' | sed 's/^ok //' | paste -sd ';' | sed 's/;/; /g')"
}

# --- main ------------------------------------------------------------------------------------------

check_tools
mkdir -p "$cache" "$(dirname "$prefix")"

# On failure: the end of the log and where all of it is. The log of a failed build stays until the
# next run.
log=""
step="preparing"
trap 'status=$?; [ "$status" -eq 0 ] || [ -z "$log" ] || [ -z "$step" ] || {
    tail -n 15 "$log" >&2; say "error: $step failed; full log: $log"; }' EXIT

if [ "${1:-}" = "--check" ]; then
    [ -f "$prefix/$stamp_name" ] || die "nothing is installed in $prefix (run $0 first)"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/windows-deps-check.XXXXXX")
    log=$scratch/check.log
    step="the check of $prefix"
    check_prefix "$prefix" "" "$scratch"
    step=""
    rm -rf "$scratch"
    echo "$prefix"
    exit 0
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--check]" >&2
    exit 64
fi

# One run at a time (the build folder is shared): a second one waits, then finds the prefix current.
exec 9>"$build_root.lock"
flock 9

# What an interrupted run may have left: its build folder, a new prefix not yet in place, an old
# one not yet removed.
rm -rf "$build_root" "$prefix".new.* "$prefix".old.*
mkdir -p "$build_root"
log=$build_root/build.log
: >"$log"

step="finding the Debian sources"
ensure_deb_src
declare -A versions
for p in "${packages[@]}"; do
    versions[$p]=$(source_version "$p")
done
wanted=$(wanted_stamp)
if [ -f "$prefix/$stamp_name" ] && [ "$(cat "$prefix/$stamp_name")" = "$wanted" ]; then
    step=""
    rm -rf "$build_root"
    echo "$prefix"
    exit 0
fi

started=$SECONDS
work=$build_root/work
stage=$build_root/stage
mkdir -p "$work/src" "$work/build" "$stage"
write_toolchain

declare -A built
for p in "${packages[@]}"; do
    t=$SECONDS
    step="fetching $p"
    fetch "$p"
    step="building $p ${built[$p]}"
    "build_${p//-/_}" "$src"
    say "$p ${built[$p]}: built ($((SECONDS - t)) s)"
done

# Only headers, libraries and what finds them: not libjpeg-turbo's programs and manuals, nor the
# libtool archives.
rm -rf "${stage:?}$prefix/bin" "$stage$prefix/share/doc" "$stage$prefix/share/man"
find "$stage$prefix" -name '*.la' -delete
step="the check of the new prefix"
check_prefix "$prefix" "$stage" "$work/check"
echo "$wanted" >"$stage$prefix/$stamp_name"
for p in "${packages[@]}"; do
    echo "$p ${built[$p]}"
done >"$stage$prefix/sources.txt"

# Put the new prefix in place: moved beside the old one first (a copy if the build folder is on
# another file system), then two renames.
step="installing into $prefix"
new=$(mktemp -d "$prefix.new.XXXXXX")
rmdir "$new"
mv "$stage$prefix" "$new"
if [ -e "$prefix" ]; then
    old=$(mktemp -d "$prefix.old.XXXXXX")
    rmdir "$old"
    mv "$prefix" "$old"
    mv "$new" "$prefix"
    rm -rf "$old"
else
    mv "$new" "$prefix"
fi
step=""
rm -rf "$build_root"
say "installed in $prefix ($((SECONDS - started)) s)"
echo "$prefix"

# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# Shared by the project's commands: installs the Debian packages they need and runs
# commands inside a private network namespace, where port 25 belongs to the tests alone.
# Sourced, not run.

ZINTRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config iproute2 util-linux)
# The fuzz targets: clang, and its libFuzzer and sanitizer runtimes, which clang only
# recommends (the scripts install no recommended package).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows builds, 32-bit and 64-bit, each with its mingw-w64 compiler and binary tools.
WINDOWS_PRESETS=(win32 win64)
WINDOWS_PACKAGES=(g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
                  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64)
# The Linux builds for other architectures, each with Debian's cross compiler, and the
# foreign packages that their tests link (GoogleTest) and run on: the multiarch runtime of
# arm64, armhf and i386 (and i386's C library with its debug information, without which
# valgrind does not start on an i386 program); s390x runs on its cross compiler's runtime.
# qemu-user runs the programs of all but i386, which this machine runs itself.
CROSS_PRESETS=(arm64 armhf i386 s390x)
CROSS_PACKAGES=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
                g++-s390x-linux-gnu qemu-user
                libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64
                libc6:armhf libstdc++6:armhf libgtest-dev:armhf
                libc6:i386 libc6-dbg:i386 libstdc++6:i386 libgtest-dev:i386 libgtest-dev:s390x)
# Wine runs both builds' programs: wine64 has the 64-bit loader, wine32 the 32-bit one.
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev python3-pytest python3-aiosmtpd
               python3-pefile valgrind "${CROSS_PACKAGES[@]}"
               "${FUZZ_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" g++-mingw-w64-i686-posix
               llvm lld wine wine64 wine32:i386 lintian mandoc man-db locales dpkg-dev file
               reuse mono-mcs mono-runtime devscripts gdb-multiarch autopkgtest mmdebstrap
               libffi-platypus-perl nftables)
DEMO_PACKAGES=(python3-aiosmtpd)
# The Debian packages are built with what debian/control's Build-Depends names (installed by
# ensure_build_dependencies); the Windows archives with the mingw-w64 builds and Python.
PACKAGE_PACKAGES=(dpkg-dev debhelper git python3 "${WINDOWS_PACKAGES[@]}" clang lld llvm)

# Installs the packages that are missing (apt-get, when root, a line for each step); says
# how to install them otherwise.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # Packages of another architecture (wine32:i386) need it added to dpkg first.
    local architectures
    architectures=$(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u)
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them as root, for example with:" >&2
        print_as_root "$(install_command "$architectures" "${missing[@]}")"
        return 1
    fi
    local architecture
    for architecture in $architectures; do
        dpkg --print-foreign-architectures | grep -qx "$architecture" \
            || { echo "Adding the architecture $architecture to dpkg"; dpkg --add-architecture "$architecture"; }
    done
    echo "Installing: ${missing[*]}"
    apt_get install "${missing[@]}"
}

# Runs apt-get's command (install, build-dep) after updating the package lists, showing the
# line it prints as it fetches, unpacks and sets up each package.
apt_get() {
    echo "Updating the package lists (apt-get update)..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get "$1" -y -q --no-install-recommends \
        -o Dpkg::Use-Pty=0 "${@:2}" | sed -u -n '/^\(Get:\|Unpacking\|Setting up\)/p'
    return "${PIPESTATUS[0]}"
}

# How to run a shell command as root, on standard error, in both of the ways a Debian system
# may be set up: with su where root has a password, with sudo where the installer set it up
# instead and left root without one.
print_as_root() {
    echo "  su -c '$1'" >&2
    echo "or, where sudo is set up instead (and root has no password):" >&2
    echo "  sudo sh -c '$1'" >&2
}

# The shell command that installs the given packages on a fresh Debian: the first argument
# names the foreign architectures to add first (may be empty), the rest are the packages.
install_command() {
    local architectures=$1 architecture command=""
    shift
    for architecture in $architectures; do
        command+="dpkg --add-architecture $architecture && "
    done
    echo "${command}apt-get update && apt-get install -y --no-install-recommends $*"
}

# Installs what debian/control's Build-Depends names, when dpkg-checkbuilddeps finds it
# missing (apt-get build-dep, when root); says how to install it otherwise.
ensure_build_dependencies() {
    dpkg-checkbuilddeps "$ZINTRA_ROOT/debian/control" 2>/dev/null && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The build dependencies of debian/control are missing. Install them as root:" >&2
        print_as_root "apt-get update && apt-get build-dep -y --no-install-recommends $ZINTRA_ROOT"
        return 1
    fi
    echo "Installing the build dependencies of debian/control"
    apt_get build-dep "$ZINTRA_ROOT"
}

# Runs a shell command in a new network namespace with only the loopback interface up.
in_private_network() {
    local unshare_flags=-n
    [ "$(id -u)" -eq 0 ] || unshare_flags=-rn
    unshare "$unshare_flags" bash -c 'ip link set lo up && eval "$1"' bash "$1"
}

# Unpacks the Debian root TAR (made by mmdebstrap) into the empty folder ROOT and runs
# COMMAND... with the system's devices, a /proc and /sys of the root's own and the resolver
# settings mounted there, in a mount namespace of its own, so that the mounts end with it.
# As root.
in_unpacked_root() {
    unshare --mount --propagation private bash -c '
        set -e
        root_tar=$1 root=$2
        shift 2
        tar --exclude=./dev -xf "$root_tar" -C "$root"
        mkdir -p "$root/dev" "$root/proc" "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        "$@"
    ' bash "$@"
}

# Wine for the Windows builds: quiet, no downloads of add-ons, a prefix inside the build. The
# prefix is 64-bit, which runs the programs of both builds, as 64-bit Windows does.
use_wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        WINEARCH=win64 wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    # A program that crashes ends with an exit code: no crash dialog, and no debugger (an
    # empty command) in the 32-bit view and, in a 64-bit prefix, the 64-bit one.
    if ! grep -q '^"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg"; then
        local views=(32)
        [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && views+=(64)
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null
        local view
        for view in "${views[@]}"; do
            wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
                /v Debugger /t REG_SZ /d '' /f "/reg:$view" >/dev/null
        done
        wineserver -w
    fi
}

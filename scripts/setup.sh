# Shared by the project's commands: installs the Debian packages they need and runs
# commands inside a private network namespace, where port 25 belongs to the tests alone.
# Sourced, not run.

ZINTRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config iproute2 util-linux)
# The fuzz targets: clang, and its libFuzzer and sanitizer runtimes, which clang only
# recommends (the scripts install no recommended package).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
TEST_PACKAGES=(googletest libgtest-dev python3-pytest python3-aiosmtpd python3-pefile valgrind
               "${FUZZ_PACKAGES[@]}"
               g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
               llvm lld wine wine32:i386 locales lintian mandoc man-db dpkg-dev file)
DEMO_PACKAGES=(python3-aiosmtpd)
PACKAGE_PACKAGES=(dpkg-dev file g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 clang lld llvm)

# Installs the packages that are missing (apt-get, when root); says what to install otherwise.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' \
        && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Runs a shell command in a new network namespace with only the loopback interface up.
in_private_network() {
    local unshare_flags=-n
    [ "$(id -u)" -eq 0 ] || unshare_flags=-rn
    unshare "$unshare_flags" bash -c 'ip link set lo up && eval "$1"' bash "$1"
}

# Wine for the Windows build: quiet, no downloads of add-ons, a prefix inside the build.
use_wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        wineboot -i >/dev/null 2>&1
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

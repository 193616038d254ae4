# Sourced by scripts/test, scripts/demo and scripts/fuzz: installs what the
# build and the tests need, then configures and builds the project into
# build/ (build-sanitize/ with --sanitize), and the fuzz targets into
# build/fuzzers/.

LUM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUM_BUILD=${LUM_BUILD:-$LUM_ROOT/build}

LUM_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libgl-dev qt6-translations-l10n
    socat xvfb xdotool x11-utils imagemagick openbox sqlite3 fonts-dejavu-core fonts-urw-base35 fonts-liberation
    dpkg-dev lintian desktop-file-utils appstream man-db file
    # The web remote, and its tests in a real browser
    qt6-httpserver-dev qt6-websockets-dev openssl chromium chromium-driver python3-selenium
    # The MQTT bridge, and the broker and tools its tests and demo start.
    libmosquitto-dev libssl-dev mosquitto mosquitto-clients
    # Fuzzing with libFuzzer and the sanitizer build
    clang libclang-rt-14-dev
    # The house's board firmware, its simulator tests and scripts/flash
    gcc-avr avr-libc simavr libsimavr-dev libelf-dev avrdude
)

lum_install_missing() {
    local missing=() pkg
    for pkg in "${LUM_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Faltan paquetes. Instálelos con:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Instalando: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
}

# lum_build [CMAKE OPTIONS...]
lum_build() {
    cmake -S "$LUM_ROOT" -B "$LUM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$LUM_BUILD" -j "$(nproc)"
}

# The fuzz targets (tests/fuzz), a clang build of their own.
LUM_FUZZ_BUILD=${LUM_FUZZ_BUILD:-$LUM_BUILD/fuzzers}
lum_build_fuzzers() {
    cmake -S "$LUM_ROOT/tests/fuzz" -B "$LUM_FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$LUM_FUZZ_BUILD" -j "$(nproc)"
}

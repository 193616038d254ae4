# Sourced by scripts/test and scripts/demo: installs what the build and the
# tests need, then configures and builds the project into build/.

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

lum_build() {
    cmake -S "$LUM_ROOT" -B "$LUM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$LUM_BUILD" -j "$(nproc)"
}

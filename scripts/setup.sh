# Sourced by scripts/test, scripts/demo, scripts/package and scripts/fuzz:
# installs what the build (and, for all but the demo, the tests) need, then
# configures and builds the project into build/ (build-sanitize/ with
# --sanitize), and the fuzz targets into build/fuzzers/.

LUM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUM_BUILD=${LUM_BUILD:-$LUM_ROOT/build}

# What the three programs need to build and run, and what the demo runs
# them with (a virtual cable; Xvfb, xdotool and ImageMagick for its visit
# where there is no display).
LUM_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libgl-dev qt6-translations-l10n
    # SQLite's result codes, for the registry's faults
    libsqlite3-dev
    # Sunrise and sunset for the schedule
    libnova-dev
    # The web remote and the MQTT bridge
    qt6-httpserver-dev qt6-websockets-dev libmosquitto-dev libssl-dev
    # The page's history charts (Chart.js), compiled into the program
    libjs-chart.js
    socat xvfb xdotool x11-utils imagemagick fonts-dejavu-core
)
# The broker and its tools, for the demo with --mqtt and the tests.
LUM_MQTT_PACKAGES=(mosquitto mosquitto-clients)
# What the package needs beyond the programs' build: CPack's dpkg-shlibdeps and file.
LUM_PACKAGE_PACKAGES=(dpkg-dev file)
# What only the tests, the package and fuzzing need.
LUM_TEST_PACKAGES=(
    "${LUM_MQTT_PACKAGES[@]}"
    openbox sqlite3 fonts-urw-base35 fonts-liberation
    dpkg-dev lintian desktop-file-utils appstream man-db file
    # The web remote's tests in a real browser, and their certificates
    openssl chromium chromium-driver python3-selenium
    # Fuzzing with libFuzzer and the sanitizer build; the layout check
    clang libclang-rt-14-dev clang-format
    # The house's board firmware, its simulator tests and scripts/flash
    gcc-avr avr-libc simavr libsimavr-dev libelf-dev avrdude
)

# lum_install_missing [PACKAGE...]: LUM_PACKAGES and LUM_TEST_PACKAGES
# unless a list is given.
lum_install_missing() {
    local missing=() pkg wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${LUM_PACKAGES[@]}" "${LUM_TEST_PACKAGES[@]}")
    for pkg in "${wanted[@]}"; do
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

# The accessibility checker the browser tests run on every page: axe-core,
# from the npm registry, into the build tree (tests/browser/CMakeLists.txt
# looks for it there).
LUM_AXE_VERSION=4.14.1
lum_install_axe() {
    local axe=$LUM_BUILD/npm/node_modules/axe-core
    if [ -f "$axe/axe.min.js" ] && grep -q "\"version\": \"$LUM_AXE_VERSION\"" "$axe/package.json"; then
        return 0
    fi
    command -v npm >/dev/null || lum_install_missing npm
    echo "Instalando axe-core $LUM_AXE_VERSION en $LUM_BUILD/npm"
    npm install --silent --no-audit --no-fund --prefix "$LUM_BUILD/npm" "axe-core@$LUM_AXE_VERSION"
}

# The compiler through ccache when it is installed (a build repeated after
# a fresh clone, or in another folder, compiles only what changed); the
# launcher already chosen in the environment or the build's cache stays.
lum_launcher_options() {
    if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] \
        && ! grep -qs '^CMAKE_CXX_COMPILER_LAUNCHER:' "$LUM_BUILD/CMakeCache.txt"; then
        echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
    fi
}

# lum_build [CMAKE OPTIONS...]: everything, the tests and benchmarks too.
lum_build() {
    # shellcheck disable=SC2046
    cmake -S "$LUM_ROOT" -B "$LUM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUM_BUILD_TESTING=ON \
        $(lum_launcher_options) "$@" >/dev/null
    cmake --build "$LUM_BUILD" -j "$(nproc)"
}

# lum_build_package: what the package installs and nothing more (no tests),
# in the demo's configuration, so that a build the demo made is reused.
lum_build_package() {
    # shellcheck disable=SC2046
    cmake -S "$LUM_ROOT" -B "$LUM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUM_BUILD_TESTING=OFF \
        $(lum_launcher_options) >/dev/null
    cmake --build "$LUM_BUILD" -j "$(nproc)"
}

# lum_build_programs: the three programs alone, their output kept in
# $LUM_BUILD/build.log and shown only when the build fails.
lum_build_programs() {
    mkdir -p "$LUM_BUILD"
    local log=$LUM_BUILD/build.log
    echo "Compilando lumstation, lumremote y lumboard (la salida, en $log)..."
    # shellcheck disable=SC2046
    if ! { cmake -S "$LUM_ROOT" -B "$LUM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
               -DLUM_BUILD_TESTING=OFF $(lum_launcher_options) \
            && cmake --build "$LUM_BUILD" -j "$(nproc)" --target lumstation lumremote lumboard
         } >"$log" 2>&1; then
        cat "$log" >&2
        echo "La compilación falló (arriba; también en $log)." >&2
        exit 1
    fi
}

# The fuzz targets (tests/fuzz), a clang build of their own.
LUM_FUZZ_BUILD=${LUM_FUZZ_BUILD:-$LUM_BUILD/fuzzers}
lum_build_fuzzers() {
    cmake -S "$LUM_ROOT/tests/fuzz" -B "$LUM_FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$LUM_FUZZ_BUILD" -j "$(nproc)"
}

# lum_check_format: every C++ source laid out as .clang-format says; names
# the files that are not.
lum_check_format() {
    local files
    mapfile -t files < <(cd "$LUM_ROOT" && find shared station help remote board firmware tests bench tools \
        \( -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*' | sort)
    if ! (cd "$LUM_ROOT" && clang-format --dry-run -Werror "${files[@]}" 2>&1 | grep -E '^[^ ].*: error:' | cut -d: -f1 | sort -u | sed 's/^/  /' | grep .); then
        return 0
    fi
    echo "Estos archivos no siguen .clang-format: corríjalos con clang-format -i ARCHIVO." >&2
    return 1
}

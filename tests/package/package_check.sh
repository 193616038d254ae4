#!/usr/bin/env bash
# The Debian package as a user gets it: CPack makes it from this build into a
# scratch folder; lintian, desktop-file-validate, appstreamcli and man check
# it; unpacked with dpkg -x it must hold exactly what `cmake --install` puts
# in a prefix, and its three programs must answer --version with the
# project's version. A missing tool skips the test (status 77), except under
# CI=true, where it fails.
#   package_check.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1
source=$2
version=$3

failed=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failed=$((failed + 1)); }
check() { if "${@:2}"; then pass "$1"; else fail "$1"; fi; }

for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli man file; do
    if ! command -v "$tool" >/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"
            exit 1
        fi
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d /tmp/lum-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The package, made in the scratch folder so that runs side by side do not meet.
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not make the package"
    exit 1
fi
deb=$scratch/cpack/lum_${version}_$(dpkg --print-architecture).deb
check "cpack made $(basename "$deb")" test -f "$deb"
[ -f "$deb" ] || exit 1

field() { dpkg-deb --field "$deb" "$1"; }
check "its version is the project's, $version" test "$(field Version)" = "$version"
check "it depends on Qt, as dpkg-shlibdeps found it" grep -q 'libqt6widgets6 (>=' <<<"$(field Depends)"
check "and on Qt's SQLite driver, which no binary links" grep -qw 'libqt6sql6-sqlite' <<<"$(field Depends)"
check "it names a section, a priority and a maintainer" \
    test -n "$(field Section)" -a "$(field Priority)" = optional -a -n "$(field Maintainer)"
check "its description has a synopsis and a paragraph" test "$(field Description | wc -l)" -ge 3

# lintian: no error; each warning it gives is explained in docs/development.md.
lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>/dev/null
lintian_status=$?
sed 's/^/    lintian: /' "$scratch/lintian.log"
check "lintian finds no error" test $lintian_status -eq 0
for tag in $(awk '$1 == "W:" { print $3 }' "$scratch/lintian.log" | sort -u); do
    check "lintian's warning $tag is explained in docs/development.md" grep -q -- "$tag" "$source/docs/development.md"
done

root=$scratch/root
dpkg -x "$deb" "$root"

entries=("$root"/usr/share/applications/*.desktop)
check "three menu entries" test ${#entries[@]} -eq 3
for entry in "${entries[@]}"; do
    name=$(basename "$entry")
    out=$(desktop-file-validate "$entry" 2>&1)
    check "desktop-file-validate passes $name${out:+: $out}" test -z "$out"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    check "$name's icon $icon is in the hicolor theme at 48 px and more" \
        test -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" \
        -a -f "$root/usr/share/icons/hicolor/256x256/apps/$icon.png"
done

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
check "appstreamcli validate --no-net passes the metainfo" \
    appstreamcli validate --no-net "${metainfo[@]}"
check "the metainfo's newest release is $version" \
    grep -q "<release version=\"$version\"" "${metainfo[@]}"
check "the changelog's newest entry is $version" \
    grep -q "^lum ($version)" <(zcat "$root/usr/share/doc/lum/changelog.gz" | head -1)
check "the user unit of the station without window is in the documentation" \
    grep -q '^ExecStart=/usr/bin/lumstation --headless' "$root/usr/share/doc/lum/lumstation.service"
check "the copyright's contact is the package's maintainer, no placeholder" \
    grep -qxF "Upstream-Contact: $(field Maintainer)" "$root/usr/share/doc/lum/copyright"
check "the commented example settings file is in the documentation" \
    grep -q '^\[network\]' "$root/usr/share/doc/lum/lumstation.ini"

for program in lumstation lumremote lumboard; do
    binary=$root/usr/bin/$program
    page=$root/usr/share/man/man1/$program.1.gz
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "man --warnings -l $program.1 says nothing${out:+: $out}" test -z "$out"
    check "$program is stripped" grep -q ', stripped' <(file -L "$binary")
    out=$(QT_QPA_PLATFORM=offscreen "$binary" --version 2>/dev/null)
    check "the unpacked $program --version answers $version (it said \"$out\")" \
        test "$out" = "$program $version"
    # Every option the program knows is in its manual page, as the reader sees it.
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" >"$scratch/$program.txt" 2>/dev/null
    for option in $(QT_QPA_PLATFORM=offscreen "$binary" --help 2>/dev/null | grep -o -- '--[a-z-]*' | sort -u); do
        check "$program.1 documents $option" grep -qF -- "$option" "$scratch/$program.txt"
    done
done

# The package holds every file that `cmake --install` installs, and no other.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . ! -type d | sort) >"$scratch/installed"
(cd "$root/usr" && find . ! -type d | sort) >"$scratch/packaged"
check "the package holds the $(wc -l <"$scratch/installed") files that cmake --install installs, and no other" \
    diff -u "$scratch/installed" "$scratch/packaged"
(cd "$root" && find . ! -type d ! -path './usr/*') >"$scratch/outside"
check "nothing outside /usr" test ! -s "$scratch/outside"

echo "$failed failed"
[ $failed -eq 0 ]

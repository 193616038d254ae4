#!/usr/bin/env bash
# The demo's scripted visit, on the build as it is: it prints the password it
# gives tobiel, and signs in with it (the demo itself checks that his
# "Rutina" button shows, and fails otherwise).
#   demo_visit.sh BUILD-FOLDER
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import
out=$(mktemp -d /tmp/lum-demo-visit.XXXXXX)
trap 'rm -rf "$out"' EXIT

LUM_BUILT=1 LUM_BUILD=$1 LUM_DEMO_PORT=$((20000 + RANDOM % 20000)) DISPLAY= \
    timeout 150 bash "$root/scripts/demo" --screenshots "$out/shots" >"$out/said" 2>&1
status=$?
cat "$out/said"
lum_check "the demo prints the user and password it signs in with" \
    grep -q 'usuario tobiel, contraseña visita-tobiel' "$out/said"
lum_check "the visit ends well (the printed password signed tobiel in)" test "$status" = 0
lum_check "a screenshot of the signed-in panel" compgen -G "$out/shots/*-sesion.png"
lum_summary

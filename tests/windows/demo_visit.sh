#!/usr/bin/env bash
# The demo's scripted visit, on the build as it is: it prints the password it
# gives tobiel, and signs in with it (the demo itself checks that his
# "Rutina" button shows, and fails otherwise). Its TCP and web ports are
# taken by another program first: it says so and uses free ones. Its output
# holds no alarm as it ends.
#   demo_visit.sh BUILD-FOLDER
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import
lum_begin lum-demo-visit
out=$lum_run

# Two ports another program holds, on loopback.
port=$(lum_free_port)
web_port=$((port + 100))
for taken in "$port" "$web_port"; do
    socat TCP-LISTEN:"$taken",bind=127.0.0.1,reuseaddr,fork /dev/null 2>/dev/null &
    lum_track $!
done
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null && break
    sleep 0.1
done

LUM_BUILT=1 LUM_BUILD=$1 LUM_DEMO_PORT=$port LUM_DEMO_WEB_PORT=$web_port DISPLAY= \
    timeout 150 bash "$root/scripts/demo" --screenshots "$out/shots" >"$out/said" 2>&1
status=$?
cat "$out/said"
lum_check "the demo prints the user and password it signs in with" \
    grep -q 'usuario tobiel, contraseña visita-tobiel' "$out/said"
lum_check "the visit ends well (the printed password signed tobiel in)" test "$status" = 0
lum_check "a screenshot of the signed-in panel" compgen -G "$out/shots/*-sesion.png"
lum_check "the taken TCP port is named, and the next one used" \
    grep -q "El puerto $port (la estación) ya está en uso: se usa el $((port + 1))" "$out/said"
lum_check "the taken web port is named, and the next one used" \
    grep -q "El puerto $web_port (la página web) ya está en uso: se usa el $((web_port + 1))" \
    "$out/said"
lum_check "the page's address is printed" \
    grep -q "http://127.0.0.1:$((web_port + 1))/" "$out/said"
lum_check "the station's start-up line names the page's address" \
    grep -q "Página web: http://.*:$((web_port + 1))/" "$out/said"
alarms=$(grep -E 'X11 connection|Se perdió|[Ee]rror|No se puede|QXcb|Violación' "$out/said")
lum_check "no alarming line${alarms:+: $alarms}" test -z "$alarms"
lum_summary

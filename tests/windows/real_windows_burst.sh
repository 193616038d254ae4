#!/usr/bin/env bash
# Ten commands at once reach the house one at a time: lumstation --headless
# on one end of a socat cable, lumboard (in a real window under Xvfb) on the
# other, Debian's mosquitto on loopback. Ten light commands are published on
# <topic>/command back to back, as a home automation scene sends them; the
# board takes each read as one message, so it lights all ten rooms only if
# the station gave each its own arrival. Bounded waits; loopback only.
#   real_windows_burst.sh LUMBOARD LUMSTATION
set -uo pipefail
board=$1
station=$2

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import mosquitto mosquitto_pub mosquitto_sub
lum_begin lum-burst
run=$lum_run
lum_xvfb 1024x768
export XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
check() { lum_check "$@"; }

check "mosquitto listens" lum_broker
broker_port=$lum_broker_port

lum_cable house
printf '[mqtt]\nhost=127.0.0.1\nport=%s\n' "$broker_port" >"$run/station.conf"
"$station" --headless --port $(lum_free_port) --serial-port "$run/house-a" \
    --settings "$run/station.conf" >"$run/station.out" 2>"$run/station.err" &
lum_track $!
"$board" --serial-port "$run/house-b" 2>"$run/board.err" &
lum_track $!
win=$(lum_window Ondravel)
check "lumboard shows its window" test -n "$win"
online=$(timeout 10 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t lum/casa/status -C 1 2>/dev/null)
check "the station is on the broker" test "$online" = online
[ "$online" = online ] || sed 's/^/  lumstation: /' "$run/station.err" | tail -n 5

# Every message read from standard input, one per line, as fast as the
# client can publish them.
printf '%s\n' c1 c2 c3 s p pa ba co j g |
    mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t lum/casa/command -l

# Each room's corner inside the board's plan (at 224, 40 pixels in its
# window; the rooms' places in twips, 15 to the pixel).
rooms="cuarto1:112:120 cuarto2:0:40 cuarto3:88:40 sala:0:248 patio:0:0 pasillo:64:120
    bano:0:120 cocina:0:176 jardin:0:296 garage:112:248"
for room in $rooms; do
    IFS=: read -r name x y <<<"$room"
    check "$name is lit on the board" lum_becomes "$win" $((224 + x + 6)) $((40 + y + 6)) "$lum_yellow"
done
check "the station sent all ten" test "$(grep -cE '\[mqtt\] (c1|c2|c3|s|p|pa|ba|co|j|g)$' "$run/station.err")" = 10
check "and refused none" test "$(grep -c 'No se envió' "$run/station.err")" = 0
lum_summary

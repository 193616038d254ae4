#!/usr/bin/env bash
# The serial cable pulled and put back, in the demo's wiring: lumstation on
# one end of a socat cable, lumboard (in a real window under Xvfb) on the
# other, a client on loopback. socat goes away and comes back with the same
# names; both programs must find their ends again by themselves, each saying
# once that it lost its port and once that it has it back, and the next
# command must reach the board within 3 s. Bounded waits; loopback only.
#   reliability_cable.sh LUMBOARD LUMSTATION
set -uo pipefail
board=$1
station=$2

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import
lum_begin lum-cable
run=$lum_run
lum_xvfb 1024x768
export XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
check() { lum_check "$@"; }
colour() { lum_colour "$@"; }

plug() { # the cable: two linked pseudo-terminals, station and board
    lum_cable house
    cable_pid=$lum_cable_pid
}
unplug() { # socat ends and takes its links with it
    kill "$cable_pid"
    wait "$cable_pid" 2>/dev/null
}
cpu_ns() { # CPU time of every thread of a process
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'
}
count() { grep -c -- "$1" "$2"; }

yellow=$lum_yellow
port=$(lum_free_port)
plug
touch "$run/none.conf"
QT_QPA_PLATFORM=offscreen "$station" --control --port "$port" --serial-port "$run/house-a" \
    --settings "$run/none.conf" 2>"$run/station.err" &
lum_track $!
"$board" --serial-port "$run/house-b" 2>"$run/board.err" &
board_pid=$!
lum_track "$board_pid"
win=$(lum_window Ondravel)
check "lumboard shows its window" test -n "$win"
lum_listening "$port"
exec 3<>/dev/tcp/127.0.0.1/"$port"

# Baño at 224+0, 40+120, Cuarto1 at 224+112, 40+120 and Cuarto2 at 224+0, 40+40
# pixels in lumboard.
printf ba >&3
for _ in $(seq 50); do [ "$(colour "$win" 228 164)" = $yellow ] && break; sleep 0.1; done
check "before: ba from the client lights Baño on the board" test "$(colour "$win" 228 164)" = $yellow

unplug
sleep 1.5
check "the station says once that its port is lost" test "$(count 'Se perdió el puerto serie' "$run/station.err")" = 1
check "naming the cause" grep -q 'ya no existe' "$run/station.err"
check "the board says once that its port is lost" test "$(count 'Se perdió el puerto serie' "$run/board.err")" = 1
printf c2 >&3
sleep 0.5
check "a command meanwhile is reported as not sent" grep -q 'No se envió «c2»' "$run/station.err"

before=$(cpu_ns "$board_pid")
sleep 10
board_idle_ms=$(( ($(cpu_ns "$board_pid") - before) / 1000000 ))
echo "lumboard: ${board_idle_ms} ms of CPU in 10 s with its port missing"
# A guard against a busy loop, not a speed figure: measured normal is about
# 5 ms (on a loaded 2-core machine), bounded ten times above. Under the
# sanitizers (LUM_SANITIZERS, scripts/test --sanitize) five times that.
budget=50
[ -n "${LUM_SANITIZERS:-}" ] && budget=250
check "looking for the port costs the board under $budget ms in 10 s" test "$board_idle_ms" -lt "$budget"
check "and says nothing more" test "$(count 'puerto serie' "$run/board.err")" = 1

plug
start=$(date +%s%N)
reached=
for _ in $(seq 60); do
    printf c1 >&3
    sleep 0.1
    if [ "$(colour "$win" 340 164)" = $yellow ]; then reached=$(( ($(date +%s%N) - start) / 1000000 )); break; fi
done
echo "the first command reached the board ${reached:-never} ms after the cable came back"
check "a command reaches the board within 3 s of the cable's return" test -n "$reached" -a "${reached:-9999}" -le 3000
check "c2 was not replayed" test "$(colour "$win" 228 84)" != $yellow
sleep 1
check "the station says once that its port is back" test "$(count 'funciona de nuevo' "$run/station.err")" = 1
check "the board says once that its port is back" test "$(count 'funciona de nuevo' "$run/board.err")" = 1
exec 3>&-

lum_summary

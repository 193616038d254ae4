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

for tool in Xvfb xdotool xdpyinfo socat import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

run=$(mktemp -d /tmp/lum-cable.XXXXXX)
pids=()
cable_pid=
cleanup() {
    for pid in "${pids[@]}" $cable_pid; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$run"
}
trap cleanup EXIT
passed=0
failed=0
check() { # check NAME COMMAND...
    if "${@:2}"; then echo "PASS: $1"; passed=$((passed + 1)); else echo "FAIL: $1"; failed=$((failed + 1)); fi
}

display=
for n in $(seq 141 190); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display XDG_RUNTIME_DIR=$run XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

plug() { # the cable: two linked pseudo-terminals, station and board
    socat pty,raw,echo=0,link="$run/station" pty,raw,echo=0,link="$run/board" &
    cable_pid=$!
    for _ in $(seq 50); do [ -e "$run/board" ] && [ -e "$run/station" ] && break; sleep 0.1; done
}
unplug() { # socat ends and takes its links with it
    kill "$cable_pid"
    wait "$cable_pid" 2>/dev/null
    cable_pid=
}
colour() { # colour WINDOW X Y: "r,g,b" of one pixel
    import -window "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info: 2>/dev/null
}
cpu_ns() { # CPU time of every thread of a process
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'
}
count() { grep -c -- "$1" "$2"; }

yellow=255,255,0
port=$((20000 + RANDOM % 20000))
plug
touch "$run/none.conf"
QT_QPA_PLATFORM=offscreen "$station" --control --port "$port" --serial-port "$run/station" \
    --settings "$run/none.conf" 2>"$run/station.err" &
pids+=($!)
"$board" --serial-port "$run/board" 2>"$run/board.err" &
board_pid=$!
pids+=($board_pid)
win=$(timeout 10 xdotool search --sync --onlyvisible --name '^Ondravel$' 2>/dev/null | head -n 1)
check "lumboard shows its window" test -n "$win"
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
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
check "looking for the port costs the board under 10 ms in 10 s" test "$board_idle_ms" -lt 10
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

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

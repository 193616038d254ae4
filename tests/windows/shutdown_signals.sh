#!/usr/bin/env bash
# SIGTERM and SIGINT end each program, in its windows under Xvfb, as a quit
# does: exit status 0, the station's log file holding the line logged just
# before the signal, its users' registry closed (no journal, no lock, no
# connection left in use), the serial line's far end seeing the port close
# and the TCP peer seeing the connection end. Loopback only; bounded waits.
#   shutdown_signals.sh LUMSTATION LUMREMOTE LUMBOARD
set -uo pipefail
station=$1
remote=$2
board=$3

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat sqlite3
lum_begin lum-shutdown
run=$lum_run
lum_xvfb 1024x768
check() { lum_check "$@"; }
window() { lum_window "$@"; }

# cable PATH: a virtual cable whose program end is PATH-a; its far end,
# PATH-b, is there once the program has opened its end, and ends (reads
# fail) when the program closes it.
cable() {
    socat pty,raw,echo=0,link="$1-a",wait-slave pty,raw,echo=0,link="$1-b" &
    lum_track $!
    for _ in $(seq 50); do [ -e "$1-a" ] && return 0; sleep 0.1; done
    return 1
}
far_end() { # far_end PATH: waits for PATH-b, then opens it as descriptor 3
    for _ in $(seq 100); do [ -e "$1-b" ] && break; sleep 0.1; done
    exec 3<>"$1-b"
}
# closed FD: what is left to read on the descriptor ends within 3 s.
closed() { timeout 3 cat <&"$1" >/dev/null 2>&1; [ $? != 124 ]; }
listening() { lum_listening "$@"; }
stop() { # stop SIGNAL PID: the signal, then the exit status in $ended
    kill -s "$1" "$2"
    lum_ends "$2"
    ended=$lum_ended
}

for signal in TERM INT; do
    # lumstation: the control panel with a client and the users' screen open.
    dir=$run/station-$signal
    mkdir -p "$dir"
    export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config
    cable "$dir/serial"
    port=$(lum_free_port)
    "$station" --control --port "$port" --serial-port "$dir/serial-a" \
        --database "$dir/base.sqlite" 2>"$dir/err" &
    pid=$!
    lum_track "$pid"
    check "SIG$signal lumstation: the control panel opens" test -n "$(window "Control General")"
    users=$(lum_menu "$(window Principal)" "Comandos basicos para serial e internet" a u)
    check "SIG$signal lumstation: Ayuda > Usuarios opens the registry" test -n "$users"
    far_end "$dir/serial"
    listening "$port"
    exec 4<>/dev/tcp/127.0.0.1/"$port"
    printf c1 >&4
    check "SIG$signal lumstation: a client's c1 reaches the serial line" \
        test "$(timeout 5 head -c 2 <&3)" = c1
    stop "$signal" "$pid"
    check "SIG$signal lumstation: exit status 0" test "$ended" = 0
    check "SIG$signal lumstation: the log file holds the line logged just before" \
        grep -q ' <-c1$' "$dir/data/lum/lumstation/lumstation.log"
    check "SIG$signal lumstation: the client sees the connection end" closed 4
    check "SIG$signal lumstation: the serial line's far end sees the port close" closed 3
    exec 3>&- 4>&-
    check "SIG$signal lumstation: the registry has no journal left" \
        test ! -e "$dir/base.sqlite-journal" -a ! -e "$dir/base.sqlite-wal"
    check "SIG$signal lumstation: the registry is not locked" \
        sqlite3 "$dir/base.sqlite" "BEGIN EXCLUSIVE; COMMIT;"
    check "SIG$signal lumstation: its connection closed in order" \
        sh -c "! grep -q 'still in use' '$dir/err'"

    # lumremote: connected to a station played by socat, a command sent.
    dir=$run/remote-$signal
    mkdir -p "$dir"
    port=$(lum_free_port)
    socat -u TCP-LISTEN:"$port",bind=127.0.0.1 CREATE:"$dir/heard" &
    peer=$!
    lum_track "$peer"
    listening "$port"
    "$remote" --host 127.0.0.1 --port "$port" 2>"$dir/err" &
    pid=$!
    lum_track "$pid"
    client=$(window Cliente)
    check "SIG$signal lumremote: its window opens" test -n "$client"
    timeout 5 xdotool mousemove --window "$client" 84 92 click 1 # Conectar/Desconectar
    sleep 0.5
    timeout 5 xdotool mousemove --window "$client" 60 337 click 1 # the entry line
    lum_press "$client" c 1 Return
    heard() { for _ in $(seq 50); do [ "$(cat "$dir/heard" 2>/dev/null)" = c1 ] && return 0; sleep 0.1; done; return 1; }
    check "SIG$signal lumremote: connected, it sends c1" heard
    stop "$signal" "$pid"
    check "SIG$signal lumremote: exit status 0" test "$ended" = 0
    peer_gone() { for _ in $(seq 30); do kill -0 "$peer" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
    check "SIG$signal lumremote: the station's end sees the connection end" peer_gone

    # lumboard: its serial line open, a command painted.
    dir=$run/board-$signal
    mkdir -p "$dir"
    cable "$dir/serial"
    "$board" --serial-port "$dir/serial-a" 2>"$dir/err" &
    pid=$!
    lum_track "$pid"
    check "SIG$signal lumboard: its window opens" test -n "$(window Ondravel)"
    far_end "$dir/serial"
    printf ba >&3
    sleep 0.3
    stop "$signal" "$pid"
    check "SIG$signal lumboard: exit status 0" test "$ended" = 0
    check "SIG$signal lumboard: the serial line's far end sees the port close" closed 3
    exec 3>&-
done

lum_summary

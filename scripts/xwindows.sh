# Sourced by the demo and by the tests that drive the real programs in real
# windows: a private Xvfb, virtual serial cables made by socat, and xdotool
# to find, place, type into and click windows, and ImageMagick to read a
# pixel; openbox where a test wants a window manager. Every process started
# through here ends with lum_stop_all.

lum_pids=()
lum_run=

# lum_begin PREFIX: a scratch folder ($lum_run) that goes with lum_stop_all.
lum_begin() {
    lum_run=$(mktemp -d "/tmp/$1.XXXXXX")
    trap lum_stop_all EXIT
    trap "exit 130" INT TERM
}

# lum_track PID: the process is ended by lum_stop_all.
lum_track() { lum_pids+=("$1"); }

lum_stop_all() {
    local pid i
    # Last started, first ended: a program goes before the cable and the X
    # server it uses, so none of them sees its cable or its display vanish.
    # Whatever has not gone within 3 s is killed outright: the end is bounded.
    for ((i = ${#lum_pids[@]} - 1; i >= 0; i--)); do
        pid=${lum_pids[i]}
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [ -n "$lum_run" ] && rm -rf "$lum_run"
    return 0
}

# lum_xvfb WIDTHxHEIGHT: a private X server on a free display. Xvfb picks
# the display itself and names it once it is ready (-displayfd), so tests
# started together never share one.
lum_xvfb() {
    local named=$lum_run/display
    : >"$named"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$named" >/dev/null 2>&1 &
    lum_track $!
    for _ in $(seq 50); do [ "$(wc -l <"$named")" -ge 1 ] && break; sleep 0.1; done
    [ "$(wc -l <"$named")" -ge 1 ] || return 1
    export DISPLAY=:$(head -n 1 "$named") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$lum_run
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "  Xvfb no responde en $DISPLAY"
    return 1
}

# lum_cable NAME [socat options...]: two linked pseudo-terminals,
# $lum_run/NAME-a and $lum_run/NAME-b; the cable's pid is in $lum_cable_pid.
lum_cable() {
    socat "${@:2}" pty,raw,echo=0,link="$lum_run/$1-a" pty,raw,echo=0,link="$lum_run/$1-b" &
    lum_cable_pid=$!
    lum_track "$lum_cable_pid"
    for _ in $(seq 50); do [ -e "$lum_run/$1-b" ] && [ -e "$lum_run/$1-a" ] && return 0; sleep 0.1; done
    return 1
}

# lum_window TITLE: the id of the visible window so titled, waiting up to 10 s.
lum_window() { timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }

# lum_window_manager: openbox on the private X server, for the tests that
# look at windows as a window manager frames and places them; waits up to
# 10 s for it to take charge. Without it (the usual case here) there is no
# window manager, and windows go where told.
lum_window_manager() {
    local attempt pid
    # Tried three times: on a busy machine openbox has once failed to open a
    # display that xdpyinfo had just reached.
    for attempt in 1 2 3; do
        openbox --sm-disable >"$lum_run/openbox.log" 2>&1 &
        pid=$!
        lum_track $pid
        for _ in $(seq 100); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        sed "s/^/  openbox ($attempt, DISPLAY=$DISPLAY): /" "$lum_run/openbox.log"
        kill $pid 2>/dev/null
        sleep 1
    done
    xdpyinfo >/dev/null 2>&1 || echo "  xdpyinfo no llega a $DISPLAY"
    return 1
}

# lum_place WINDOW X Y: with no window manager, windows go where told.
lum_place() { timeout 5 xdotool windowmove --sync "$1" "$2" "$3" 2>/dev/null; }

# lum_press WINDOW KEY...: focus the window, then press the keys.
lum_press() {
    timeout 5 xdotool windowraise "$1" windowfocus --sync "$1" 2>/dev/null \
        && timeout 5 xdotool key "${@:2}" 2>/dev/null
}

# lum_type WINDOW TEXT: focus the window, then type the text.
lum_type() {
    timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null \
        && timeout 5 xdotool type --delay 30 "$2" 2>/dev/null
}

# lum_click WINDOW X Y: a left click at a point of the window.
lum_click() {
    timeout 5 xdotool windowraise "$1" mousemove --sync --window "$1" "$2" "$3" click 1 2>/dev/null
}

# lum_menu WINDOW TITLE MENUKEY ITEMKEY...: Alt+MENUKEY opens a menu of the
# window, the keys choose an item, and the window called TITLE must appear;
# tried three times (a menu can miss its keys while the window settles).
# Prints the new window's id.
lum_menu() {
    local opened
    for _ in 1 2 3; do
        timeout 8 xdotool windowraise "$1" windowfocus --sync "$1" key "alt+$3" sleep 0.5 \
            key "${@:4}" 2>/dev/null
        opened=$(timeout 4 xdotool search --sync --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1)
        [ -n "$opened" ] && { echo "$opened"; return 0; }
        timeout 5 xdotool key Escape 2>/dev/null
    done
    return 1
}

# lum_colour WINDOW X Y: "r,g,b" of one pixel of the window ("" without a
# window: import would otherwise wait for someone to click one).
lum_colour() {
    [ -n "$1" ] || return 1
    timeout 5 import -window "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info: 2>/dev/null
}

# lum_becomes WINDOW X Y COLOUR: waits up to 5 s for the pixel to turn COLOUR.
lum_becomes() {
    for _ in $(seq 50); do [ "$(lum_colour "$1" "$2" "$3")" = "$4" ] && return 0; sleep 0.1; done
    echo "  saw $(lum_colour "$1" "$2" "$3"), wanted $4"
    return 1
}

# lum_listening PORT: waits up to 10 s for something to listen on the TCP
# port, on any address, IPv4 or IPv6. It does not connect: a probe would be
# a client, and a station serves one at a time.
lum_listening() {
    local port
    port=$(printf ':%04X' "$1")
    for _ in $(seq 100); do
        awk -v port="$port" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
            END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# lum_shot FILE: the whole screen.
lum_shot() { timeout 10 import -window root "$1"; }

# lum_free_port: a TCP port nothing uses now, below the system's range of
# ephemeral ports, where no outgoing connection takes it meanwhile.
lum_free_port() {
    local port hex
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 12000))
        hex=$(printf ':%04X' "$port")
        awk -v port="$hex" 'substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
            /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$port"; return 0; }
    done
    echo $((20000 + RANDOM % 12000))
}

# lum_broker [PORT]: Debian's mosquitto on loopback, anonymous, no
# persistence; its port in $lum_broker_port once it listens (up to 10 s).
# With no PORT a free one is picked, and another tried if it is taken.
lum_broker() {
    local attempt pid
    for attempt in 1 2 3; do
        lum_broker_port=${1:-$(lum_free_port)}
        # As root, mosquitto would otherwise change to its own user, which a
        # container may not allow.
        printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n%s' \
            "$lum_broker_port" "$([ "$(id -u)" = 0 ] && printf 'user root\n')" >"$lum_run/mosquitto.conf"
        /usr/sbin/mosquitto -c "$lum_run/mosquitto.conf" 2>"$lum_run/mosquitto.log" &
        pid=$!
        lum_track $pid
        for _ in $(seq 100); do
            kill -0 $pid 2>/dev/null || break
            (exec 3<>"/dev/tcp/127.0.0.1/$lum_broker_port") 2>/dev/null && return 0
            sleep 0.1
        done
        sed "s/^/  mosquitto ($attempt): /" "$lum_run/mosquitto.log"
        kill $pid 2>/dev/null
        [ -n "${1:-}" ] && break
    done
    return 1
}

lum_yellow=255,255,0
lum_white=255,255,255

# lum_need TOOL...: the test is skipped (status 77) when a tool is missing,
# and fails under CI (CI=true), where every tool must be there.
lum_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        if [ "${CI:-}" = true ]; then
            echo "FAIL: $tool is not installed"
            exit 1
        fi
        echo "SKIP: $tool is not installed"
        exit 77
    done
}

# lum_ends PID: waits up to 10 s for the process to end by itself, then ends
# it; its exit status is left in $lum_ended.
lum_ends() {
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill "$1" 2>/dev/null
    wait "$1"
    lum_ended=$?
}

# lum_check NAME COMMAND...: one checked step of a test.
lum_passed=0
lum_failed=0
lum_check() {
    if "${@:2}"; then
        echo "PASS: $1"
        lum_passed=$((lum_passed + 1))
    else
        echo "FAIL: $1"
        lum_failed=$((lum_failed + 1))
    fi
}

# lum_summary: the tally, and the test's status.
lum_summary() {
    echo "$lum_passed passed, $lum_failed failed"
    [ "$lum_failed" = 0 ]
}

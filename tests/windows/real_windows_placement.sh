#!/usr/bin/env bash
# Where the windows open under a real window manager (openbox on Xvfb):
# each placed window's client area at the place its form gives, in twips
# from the screen's corner (15 twips a pixel), the title bar above it; the
# centred windows' frames, title bar and all, in the middle of the screen.
# Read with xwininfo (the client area) and xprop (the frame's extents).
#   real_windows_placement.sh LUMBOARD LUMSTATION LUMREMOTE
set -uo pipefail
board=$1
station=$2
remote=$3

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo xwininfo xprop socat openbox
lum_begin lum-placement
run=$lum_run
lum_xvfb 1024x768
export XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
check() { lum_check "$@"; }
window() { lum_window "$@"; }

check "openbox manages the screen" lum_window_manager

# area WINDOW: "X Y WIDTH HEIGHT" of the window's client area on the screen.
area() {
    xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}
# extents WINDOW: "LEFT RIGHT TOP BOTTOM" of the frame round it, once framed.
extents() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ','; }

# at WINDOW X Y [BELOW]: waits up to 5 s for the client area's corner to be
# at X, Y; with BELOW, the client area is the bottom BELOW pixels of the
# window (a main window's, under its menu bar).
at() {
    local seen
    for _ in $(seq 50); do
        seen=$(area "$1")
        read -r x y w h <<<"$seen"
        [ -n "${4:-}" ] && y=$((y + h - $4))
        [ "$x $y" = "$2 $3" ] && return 0
        sleep 0.1
    done
    echo "  client area at $x,$y (window: $seen), wanted $2,$3"
    return 1
}

# framed WINDOW: the window manager has put a title bar above it.
framed() {
    for _ in $(seq 50); do
        read -r _ _ top _ <<<"$(extents "$1")"
        [ "${top:-0}" -gt 0 ] && return 0
        sleep 0.1
    done
    return 1
}

# centred WINDOW: waits up to 5 s for the frame's middle to be the screen's,
# within a pixel.
centred() {
    local left right top bottom x y w h fx= fy= fw= fh= dx=0 dy=0
    for _ in $(seq 50); do
        read -r left right top bottom <<<"$(extents "$1")"
        read -r x y w h <<<"$(area "$1")"
        if [ -n "${bottom:-}" ]; then
            fx=$((x - left)) fy=$((y - top)) fw=$((w + left + right)) fh=$((h + top + bottom))
            dx=$((2 * fx + fw - 1024)) dy=$((2 * fy + fh - 768))
            [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && return 0
        fi
        sleep 0.1
    done
    echo "  frame ${fw:-?}x${fh:-?} at ${fx:-?},${fy:-?}: its middle is $((dx / 2)),$((dy / 2)) off"
    return 1
}

# lumstation: Principal, the panel, Contenido and Integrantes.
lum_cable station
"$station" --port $(lum_free_port) --serial-port "$run/station-a" 2>"$run/station.err" &
lum_track $!
main=$(window Principal)
check "lumstation shows Principal" test -n "$main"
check "openbox frames Principal" framed "$main"
# The client area is the MDI frame under the menu bar: 7005 twips tall.
check "Principal's client area at 2955, 1320 twips" at "$main" 197 88 467
panel=$(lum_menu "$main" "Control General" i c)
check "Inicio > Control opens the panel" test -n "$panel"
check "the panel's client area at 2505, 1500 twips" at "$panel" 167 100
contents=$(lum_menu "$main" Contenido a c)
check "Ayuda > Contenido opens its window" test -n "$contents"
check "its client area at 2280, 1275 twips" at "$contents" 152 85
members=$(lum_menu "$main" Form1 a Down Down Return)
check "Ayuda > Integrantes opens its window" test -n "$members"
check "its client area at 3840, 2415 twips" at "$members" 256 161

# The centred windows: lumremote's Cliente and lumboard's Ondravel.
"$remote" --host 127.0.0.1 --port 1 2>"$run/remote.err" &
lum_track $!
client=$(window Cliente)
check "lumremote shows Cliente" test -n "$client"
check "openbox frames Cliente" framed "$client"
check "Cliente's frame is centred on the screen" centred "$client"

lum_cable board
"$board" --serial-port "$run/board-a" 2>"$run/board.err" &
lum_track $!
boardwin=$(window Ondravel)
check "lumboard shows Ondravel" test -n "$boardwin"
check "openbox frames Ondravel" framed "$boardwin"
check "Ondravel's frame is centred on the screen" centred "$boardwin"

lum_summary

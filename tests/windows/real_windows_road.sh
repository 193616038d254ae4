#!/usr/bin/env bash
# The road of one command through the three real programs in real windows
# under Xvfb: lumremote on loopback to lumstation, lumstation on a socat
# cable to lumboard. A "c1" typed into the client lights Cuarto1 on all three
# plans and crosses the cable as exactly those two bytes; an "apagar"
# transmitted at the station darkens the board and the client.
#   real_windows_road.sh LUMBOARD LUMSTATION LUMREMOTE
set -uo pipefail
board=$1
station=$2
remote=$3

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import
lum_begin lum-road
check() { lum_check "$@"; }
# carried HEX: the cable's dump shows those bytes crossing, within 5 s.
carried() {
    for _ in $(seq 50); do grep -q "^ $1 *$" "$lum_run/cable.log" && return 0; sleep 0.1; done
    echo "  the cable carried:"; grep '^ ' "$lum_run/cable.log" | tail -n 3
    return 1
}

lum_xvfb 1280x1024
export XDG_DATA_HOME=$lum_run/data XDG_CONFIG_HOME=$lum_run/config
lum_cable house -x 2>"$lum_run/cable.log" # -x: every transfer dumped in hex
port=$(lum_free_port)

"$board" --serial-port "$lum_run/house-b" &
lum_track $!
boardwin=$(lum_window Ondravel)
check "lumboard shows its window" test -n "$boardwin"
lum_place "$boardwin" 660 480

"$station" --port "$port" --serial-port "$lum_run/house-a" &
lum_track $!
main=$(lum_window Principal)
check "lumstation shows its main window" test -n "$main"
lum_place "$main" 0 620
panel=$(lum_menu "$main" "Control General" i c)
check "Inicio > Control opens the panel" test -n "$panel"
lum_place "$panel" 0 0

"$remote" --host 127.0.0.1 --port "$port" &
lum_track $!
client=$(lum_window Cliente)
check "lumremote shows its window" test -n "$client"
lum_place "$client" 660 0

# Cuarto1's button, in pixels: the client's plan at 304,72, the panel's at
# 256,120, the board's at 224,40; the room at 112,120 from the plan's corner.
lum_click "$client" 84 92 # Conectar/Desconectar
lum_click "$client" 60 337 # the entry line
lum_type "$client" c1
lum_press "$client" Return
check "c1 lights Cuarto1 on the client" lum_becomes "$client" 420 196 $lum_yellow
check "on the station's panel" lum_becomes "$panel" 372 244 $lum_yellow
check "crosses the cable as exactly c1" carried "63 31"
check "and lights Cuarto1 on the board" lum_becomes "$boardwin" 340 164 $lum_yellow

# At the station: sign in as tobiel, then transmit apagar.
lum_click "$panel" 60 128 # txtnombre
lum_type "$panel" tobiel
lum_press "$panel" Return # validar, the default button once the name is typed
lum_click "$panel" 320 520 # txtdisplay
lum_type "$panel" apagar
lum_click "$panel" 610 528 # Transmitir
check "apagar crosses the cable" carried "61 70 61 67 61 72"
check "and darkens the board" lum_becomes "$boardwin" 340 164 $lum_white
check "and the client's plan" lum_becomes "$client" 420 196 $lum_white
check "and the station's panel" lum_becomes "$panel" 372 244 $lum_white

lum_summary

#!/usr/bin/env bash
# The programs in real windows under Xvfb, driven with xdotool, their serial
# lines on a virtual cable made by socat. Loopback only.
#   real_windows.sh LUMBOARD LUMSTATION LUMREMOTE
set -uo pipefail
board=$1
station=$2
remote=$3

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo socat import
lum_begin lum-windows
run=$lum_run
lum_xvfb 1024x768
export XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config
check() { lum_check "$@"; }
cable() { lum_cable "$@"; }
window() { lum_window "$@"; }
colour() { lum_colour "$@"; }
becomes() { lum_becomes "$@"; }
stays() { sleep 0.5; [ "$(colour "$1" "$2" "$3")" = "$4" ]; }
press() { lum_press "$@"; }
ends() { lum_ends "$1"; ended=$lum_ended; }
# colours WINDOW X Y WIDTH HEIGHT: how many colours a part of the window has
# (1: nothing drawn there).
colours() { timeout 5 import -window "$1" -crop "${4}x${5}+${2}+${3}" +repage -format %k info: 2>/dev/null; }
# refused PORT: a connection attempt to the port fails at connect.
refused() { ! bash -c "exec 5<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
listening() { lum_listening "$@"; }

yellow=$lum_yellow
white=$lum_white

# lumboard: Baño's button sits at 224+0, 40+120 pixels in its window.
cable board
board_cable=$lum_cable_pid
"$board" --serial-port "$run/board-a" 2>"$run/board.err" &
board_pid=$!
lum_track "$board_pid"
win=$(window Ondravel)
check "lumboard shows its window" test -n "$win"
check "rooms start white" becomes "$win" 228 164 $white
printf ba >"$run/board-b"
check "ba lights Baño" becomes "$win" 228 164 $yellow
printf BA >"$run/board-b"
check "BA changes nothing" stays "$win" 228 164 $yellow
printf aba >"$run/board-b"
check "aba darkens Baño" becomes "$win" 228 164 $white
# Cuarto2's button: 224+0, 40+40. Tab takes the focus there from Patio.
press "$win" Tab
printf c2 >"$run/board-b"
check "a focused lit room keeps the exact yellow" becomes "$win" 228 84 $yellow

kill "$board_cable" # the cable goes away under lumboard
sleep 1
check "lumboard stays up when its device goes" kill -0 "$board_pid"
check "and says so once" test "$(grep -c 'puerto serie' "$run/board.err")" = 1
kill "$board_pid"
wait "$board_pid"

"$board" --serial-port "$run/no-such-device" 2>"$run/missing.err" &
missing_pid=$!
dialog=$(window Ondravel)
check "a missing device is reported in a dialog" test -n "$dialog"
press "$dialog" Return
ends "$missing_pid"
check "and ends lumboard with status 1" test "$ended" = 1
check "naming the device on standard error" grep -q "no-such-device" "$run/missing.err"

# lumremote against a listener on loopback: connect, then c1 and Enter.
port=$(lum_free_port)
socat -u TCP-LISTEN:"$port",bind=127.0.0.1 CREATE:"$run/heard" &
lum_track $!
listening "$port"
"$remote" --host 127.0.0.1 --port "$port" 2>"$run/remote.err" &
remote_pid=$!
lum_track "$remote_pid"
client=$(window Cliente)
check "lumremote shows its window" test -n "$client"
# Cuarto1's button: 304+112, 72+120 pixels in the window.
check "its rooms start white" becomes "$client" 420 196 $white
timeout 5 xdotool mousemove --window "$client" 84 92 click 1 # Conectar/Desconectar
sleep 0.5
timeout 5 xdotool mousemove --window "$client" 60 337 click 1 # the entry line
press "$client" c 1 Return
check "Enter sends c1 and lights Cuarto1" becomes "$client" 420 196 $yellow
heard() { for _ in $(seq 50); do [ "$(cat "$run/heard" 2>/dev/null)" = c1 ] && return 0; sleep 0.1; done; return 1; }
check "the station hears exactly c1" heard
kill "$remote_pid"
wait "$remote_pid" 2>/dev/null
"$remote" --port 0x10 >/dev/null 2>&1
check "lumremote refuses a bad --port" test $? = 2

# lumstation: Inicio > Control, then a client on loopback sends c1.
cable station
port=$(lum_free_port)
"$station" --port "$port" --serial-port "$run/station-a" 2>"$run/station.err" &
station_pid=$!
lum_track "$station_pid"
main=$(window Principal)
check "lumstation starts in Principal" test -n "$main"
panel=$(lum_menu "$main" "Control General" i c)
check "Inicio > Control opens the panel" test -n "$panel"
# Cuarto1's button: 256+112, 120+120 pixels in the panel.
check "the panel's rooms start white" becomes "$panel" 372 244 $white
exec 3<>"$run/station-b"
exec 4<>/dev/tcp/127.0.0.1/"$port"
printf c1 >&4
check "a client's c1 lights Cuarto1" becomes "$panel" 372 244 $yellow
check "and goes out on the serial line" test "$(timeout 3 head -c 2 <&3)" = c1
# Nothing listens while a client is served.
check "a second client is refused at connect" refused "$port"
printf ac1 >&4
check "while the first is still served" becomes "$panel" 372 244 $white
check "and heard on the serial line" test "$(timeout 3 head -c 3 <&3)" = ac1
exec 4>&-
check "the port is listened on again once the first leaves" listening "$port"
exec 4<>/dev/tcp/127.0.0.1/"$port"
printf c1 >&4
check "and that client is served" becomes "$panel" 372 244 $yellow
exec 4>&-
exec 3>&-

# Inicio > Salir ends the station at once, panel and client and all.
listening "$port"
exec 4<>/dev/tcp/127.0.0.1/"$port"
press "$main" alt+i
sleep 0.5
timeout 5 xdotool key Down Return # "Salir" has no access letter
ends "$station_pid"
check "Inicio > Salir ends lumstation at once" test "$ended" = 0
exec 4>&-

# Signing in on the panel, Transmitir and a routine, with a password that
# --set-password has just changed.
cable signin
: >"$run/signin.conf"
printf 'casa1234\n' | "$station" --settings "$run/signin.conf" --set-password tobiel 2>"$run/setpw.err"
check "--set-password changes tobiel's password" test $? = 0
check "and keeps no clear password" sh -c "! grep -q casa1234 '$run/signin.conf'"
port=$(lum_free_port)
"$station" --control --settings "$run/signin.conf" --port "$port" --serial-port "$run/signin-a" \
    2>"$run/signin.err" &
signin_pid=$!
lum_track "$signin_pid"
exec 3<>"$run/signin-b"
panel=$(window "Control General")
check "--control opens the panel" test -n "$panel"
sleep 0.5 # a busy machine: the panel settles before the click finds the name box
# The log (560,72 in the panel) holds one line; who still has the factory
# password is said once, on standard error and in the log file.
check "the panel's log starts with a line" test "$(colours "$panel" 563 74 170 14)" -gt 1
check "and only that one" test "$(colours "$panel" 563 92 170 300)" = 1
check "one line on standard error names the factory passwords" \
    test "$(grep -c 'quiloma, dalumir, osvan y fenorita tienen todavía la contraseña de fábrica: cámbienla con lumstation --set-password NOMBRE' "$run/signin.err")" = 1
logfile=$(find "$run/data" -name lumstation.log | head -n 1)
check "and so does the log file" \
    test "$(grep -c '\[quiloma, dalumir, osvan y fenorita tienen todavía' "$logfile")" = 1
check "with no line per user" sh -c "! grep -q 'tiene todavía' '$logfile'"
timeout 5 xdotool mousemove --window "$panel" 60 128 click 1 # txtnombre
sleep 0.2
# Enter on a focused button presses that button, not the default "validar".
press "$panel" t o b i e l Tab Tab Return # Tab to "validar", then to "C&errar Sesion"
check "Return on a focused C&errar Sesion checks no name" stays "$panel" 49 17 0,64,64
press "$panel" t o b i e l Return # signed out: the emptied name box has the focus
check "tobiel is greeted" becomes "$panel" 49 17 192,255,255
# The password box (48,168 in the panel; its text cursor at the left edge
# left out): empty, then its stars stay once checked.
check "the password box starts empty" test "$(colours "$panel" 56 172 100 11)" = 1
press "$panel" c a s a 1 2 3 4 Return
check "the new password shows tobiel's Rutina" becomes "$panel" 44 372 255,192,128
check "the checked password box keeps its stars" test "$(colours "$panel" 56 172 100 11)" -gt 1
timeout 5 xdotool mousemove --window "$panel" 320 520 click 1 # txtdisplay
press "$panel" c o
timeout 5 xdotool mousemove --window "$panel" 594 522 click 1 # Transmitir
check "Transmitir co lights Cocina" becomes "$panel" 260 300 $yellow
check "and writes co to the serial line" test "$(timeout 3 head -c 2 <&3)" = co
timeout 5 xdotool mousemove --window "$panel" 44 372 click 1 # Rutina
check "tobiel's routine lights Sala" becomes "$panel" 260 372 $yellow
check "then Baño" becomes "$panel" 260 244 $yellow
check "and Pasillo" becomes "$panel" 324 244 $yellow
check "having darkened Cocina" becomes "$panel" 260 300 $white
check "and wrote nothing to the serial line" sh -c "! timeout 1 head -c 1 <&3 | grep -q ."
timeout 5 xdotool mousemove --window "$panel" 320 520 click 1 # txtdisplay
press "$panel" g Tab Return # Tab to "Transmitir"
check "Return on a focused Transmitir lights Garage" becomes "$panel" 372 372 $yellow
check "and writes g to the serial line" test "$(timeout 3 head -c 1 <&3)" = g
# A wrong password: no Rutina, and the box keeps its stars all the same.
timeout 5 xdotool mousemove --window "$panel" 496 400 click 1 # C&errar Sesion
check "C&errar Sesion hides the greeting" becomes "$panel" 49 17 0,64,64
press "$panel" t o b i e l Return
check "tobiel is greeted again" becomes "$panel" 49 17 192,255,255
check "the name check empties the password box" test "$(colours "$panel" 56 172 100 11)" = 1
press "$panel" m a l Return
check "a wrong password shows no Rutina" stays "$panel" 44 372 0,64,64
check "and the box keeps its stars" test "$(colours "$panel" 56 172 100 11)" -gt 1
exec 3>&-
kill "$signin_pid"

check "--help lists the options" sh -c "'$station' --help | grep -q -- --serial-port && '$station' --help | grep -q -- --port"
"$station" --port 70000 >/dev/null 2>"$run/badport.err"
check "a bad --port is refused" test $? = 2

lum_summary

#!/usr/bin/env bash
# The users' screen of lumstation in real windows under Xvfb, driven with
# xdotool: a person added through Ayuda > Usuarios is there at the next
# start. The database lives in a temporary folder; sqlite3 reads it.
#   real_windows_registry.sh LUMSTATION
set -uo pipefail
station=$1

for tool in Xvfb xdotool xdpyinfo sqlite3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

run=$(mktemp -d /tmp/lum-registry.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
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
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

window() { timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
press() { # press WINDOW KEY...: focus the window, then type the keys
    timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null && timeout 5 xdotool key "${@:2}" 2>/dev/null
}
click() { # click WINDOW X Y: a left click at a point of the window
    timeout 5 xdotool mousemove --sync --window "$1" "$2" "$3" click 1 2>/dev/null
}
ends() { # ends PID: waits up to 10 s for the process, then leaves its status in $ended
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill "$1" 2>/dev/null
    wait "$1"
    ended=$?
}
query() { sqlite3 "$db" "$1" 2>&1; }
becomes() { # becomes SQL VALUE: waits up to 5 s for the query to give the value
    for _ in $(seq 50); do [ "$(query "$1")" = "$2" ] && return 0; sleep 0.1; done
    echo "  saw '$(query "$1")', wanted '$2'"
    return 1
}
users() { # opens Ayuda > Usuarios in the station's main window
    local main
    main=$(window Principal)
    press "$main" alt+a
    sleep 0.5
    press "$main" u
    window "Comandos basicos para serial e internet"
}
start() { # start LOG OPTION...: the station in the background, its pid in $pid
    "$station" --port "$port" "${@:2}" 2>"$run/$1.err" &
    pid=$!
    pids+=($pid)
}
salir() { # Inicio > Salir; "Salir" has no access letter
    press "$(window Principal)" alt+i
    sleep 0.5
    timeout 5 xdotool key Down Return
    ends "$1"
}

# Buttons of the users' screen, at their centres: "Nuevo", "Guardar", "Borrar".
nuevo=(400 28)
guardar=(400 68)
borrar=(400 108)
db=$run/datos.sqlite
port=$((20000 + RANDOM % 20000))

start first --database "$db"
win=$(users)
check "Ayuda > Usuarios opens the users' screen" test -n "$win"
check "on a fresh machine the database is made" becomes "SELECT count(*) FROM USUARIOS" 0
click "$win" "${nuevo[@]}"
sleep 0.3
timeout 5 xdotool type --delay 20 "Ana O'Neil"
timeout 5 xdotool key Tab # selects the two blanks, typed over
timeout 5 xdotool type --delay 20 "ana@casa.mx"
click "$win" "${guardar[@]}"
check "Nuevo, typing and Guardar store the person" \
    becomes "SELECT NOMBRE || '|' || EMAIL || '|' || TELEFONO FROM USUARIOS" "  Ana O'Neil|ana@casa.mx|  "
salir "$pid"
check "Inicio > Salir ends the station" test "$ended" = 0

# Started again, with the database named in the settings file: the person
# is the record shown, so "Borrar" deletes it.
printf '[database]\npath=%s\n' "$db" >"$run/lumstation.conf"
start second --settings "$run/lumstation.conf"
win=$(users)
check "the users' screen opens again" test -n "$win"
check "the person is still stored" becomes "SELECT count(*) FROM USUARIOS" 1
click "$win" "${borrar[@]}"
check "and is the record shown: Borrar deletes it" becomes "SELECT count(*) FROM USUARIOS" 0
salir "$pid"
check "the station ends again" test "$ended" = 0
check "no problem was reported" sh -c "! grep -h 'base de datos' '$run/first.err' '$run/second.err'"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

#!/usr/bin/env bash
# The users' screen of lumstation in real windows under Xvfb, driven with
# xdotool: a person added through Ayuda > Usuarios is there at the next
# start. The database lives in a temporary folder; sqlite3 reads it.
#   real_windows_registry.sh LUMSTATION
set -uo pipefail
station=$1

source "$(dirname "$0")/../../scripts/xwindows.sh"
lum_need Xvfb xdotool xdpyinfo sqlite3
lum_begin lum-registry
run=$lum_run
# The station's log and house store stay in the run's folder too.
export XDG_DATA_HOME=$run/data
lum_xvfb 1024x768
check() { lum_check "$@"; }
window() { lum_window "$@"; }
press() { lum_press "$@"; }
click() { lum_click "$@"; }
query() { sqlite3 "$db" "$1" 2>&1; }
becomes() { # becomes SQL VALUE: waits up to 5 s for the query to give the value
    for _ in $(seq 50); do [ "$(query "$1")" = "$2" ] && return 0; sleep 0.1; done
    echo "  saw '$(query "$1")', wanted '$2'"
    return 1
}
users() { # opens Ayuda > Usuarios in the station's main window
    lum_menu "$(window Principal)" "Comandos basicos para serial e internet" a u
}
start() { # start LOG OPTION...: the station in the background, its pid in $pid
    "$station" --port "$port" "${@:2}" 2>"$run/$1.err" &
    pid=$!
    lum_track "$pid"
}
salir() { # Inicio > Salir; "Salir" has no access letter
    press "$(window Principal)" alt+i
    sleep 0.5
    timeout 5 xdotool key Down Return
    lum_ends "$1"
}

# Buttons of the users' screen, at their centres: "Nuevo", "Guardar", "Borrar".
nuevo=(400 28)
guardar=(400 68)
borrar=(400 108)
db=$run/datos.sqlite
port=$(lum_free_port)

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
check "Inicio > Salir ends the station" test "$lum_ended" = 0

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
check "the station ends again" test "$lum_ended" = 0
check "no problem was reported" sh -c "! grep -h 'base de datos' '$run/first.err' '$run/second.err'"

lum_summary

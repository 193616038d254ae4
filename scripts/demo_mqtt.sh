# Sourced by scripts/demo --mqtt: a mosquitto broker of the demo's own on
# loopback, the station's settings pointing at it, and what to type to
# watch and command the house through it.

# lum_demo_mqtt_broker PORT SETTINGS: starts the broker (ended with the demo)
# on PORT, a free one (scripts/demo chooses it as it does the others)
# and points the station's settings file (the demo's own) at it; sets
# lum_mqtt_port.
lum_demo_mqtt_broker() {
    lum_mqtt_port=$1
    local settings=$2
    if ! lum_broker "$lum_mqtt_port"; then
        echo "El broker MQTT no arrancó en el puerto $lum_mqtt_port; elija otro con LUM_DEMO_MQTT_PORT=N" >&2
        exit 1
    fi
    printf '\n[mqtt]\nhost=127.0.0.1\nport=%s\n' "$lum_mqtt_port" >>"$settings"
    echo "Broker MQTT en 127.0.0.1:$lum_mqtt_port; la estación lo usa con $settings"
}

lum_demo_mqtt_help() {
    local p=$lum_mqtt_port
    cat <<TXT

MQTT: con el panel de control abierto, la estación está conectada al broker.
  Ver la casa:               mosquitto_sub -h 127.0.0.1 -p $p -t 'lum/casa/#' -v
  Lo que ve Home Assistant:  mosquitto_sub -h 127.0.0.1 -p $p -t 'homeassistant/#' -v
  Encender el cuarto 1:      mosquitto_pub -h 127.0.0.1 -p $p -t lum/casa/c1/set -m ON
  Apagarlo:                  mosquitto_pub -h 127.0.0.1 -p $p -t lum/casa/c1/set -m OFF
  Apagado general:           mosquitto_pub -h 127.0.0.1 -p $p -t lum/casa/command -m apagar
TXT
}

# lum_demo_mqtt_visit: the scripted visit's last step, through the broker.
lum_demo_mqtt_visit() {
    say "Home Assistant (aquí mosquitto_pub) enciende la cocina por MQTT"
    mosquitto_pub -h 127.0.0.1 -p "$lum_mqtt_port" -t lum/casa/co/set -m ON
    sleep 0.8
    shot mqtt
    echo "  estados en el broker:"
    timeout 5 mosquitto_sub -h 127.0.0.1 -p "$lum_mqtt_port" -t 'lum/casa/+/state' -v -W 1 2>/dev/null \
        | sed 's/^/    /' || true
}

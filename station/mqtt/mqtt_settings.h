// The [mqtt] group of the station's settings file. The bridge is off while
// host is empty, as it is unless set.
//
//   [mqtt]
//   host=192.168.1.10
//   port=1883
//   username=casa
//   password_file=/etc/lum/mqtt-password   (the password itself is never in the settings)
//   topic=lum/casa
//   discovery_prefix=homeassistant
//   name=Luces de la casa                  (the device's name in Home Assistant)
//   ca_file=/etc/lum/broker-ca.pem         (TLS towards the broker when set)
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct MqttSettings
{
    QString host; // empty: no bridge
    quint16 port = 1883;
    QString username;
    QString passwordFile;
    QByteArray password; // read from passwordFile while the bridge is on
    QString topic = QStringLiteral("lum/casa");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString deviceName = QStringLiteral("Luces de la casa");
    QString caFile;

    bool enabled() const { return !host.isEmpty(); }
    // host:port, an IPv6 address in brackets: how messages name the broker.
    QString brokerName() const;

    // Reads and checks the group, the password included. A bad value gives
    // empty settings and, in error, a message naming the file, the key and
    // the value. The files named are read only while the bridge is on.
    static MqttSettings read(const QString &settingsFile, QString &error);
    // The keys read ("mqtt/host"...), and the one refused.
    static QStringList keys();
};

// The password held in the file: its first line, without the line end.
// Empty with error set when it cannot be read or is empty.
QByteArray readMqttPassword(const QString &passwordFile, QString &error);

// What the bridge needs of a connection to a broker: to publish, to
// subscribe, and to hear of messages, of the connection coming and going
// and of its faults. MqttClient is the one the station uses; a test can put
// its own in its place and drive the bridge without a broker.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class MqttLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Begins connecting; a link that is there from the start needs nothing.
    virtual void start() { }
    // Welcomed by the broker, and not lost since.
    virtual bool isConnected() const = 0;
    // Sent as soon as the connection takes it; only while connected.
    virtual void publish(const QString &topic, const QByteArray &payload, bool retain) = 0;
    virtual void subscribe(const QString &filter) = 0;

signals:
    // The broker welcomed the connection, the first time or again: a clean
    // session, so subscriptions are made again each time.
    void connected();
    void disconnected();
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);
    // A fault, or the return after one: for the log and standard error.
    void problem(const QString &message);
    // A line for the log alone.
    void noted(const QString &line);
};

// lumstation --send, --status and --away on the station's own machine (the
// client's side: station/commands/station_client.h): the running
// station listens on a local socket (lumstation-PORT.sock in
// $XDG_RUNTIME_DIR; when it is not set, in /run/user/UID if that is the
// user's, or else in /tmp/runtime-USER, which must be the user's too; the
// client looks in each; PORT is the remote client's TCP port, so that stations on other ports
// keep apart) that only its user may open, beside the remote client's link, whose one place it
// never takes.
//
// One request per connection, one line: "send TEXT", "status", or for the
// away mode "away on CODES" (room codes, comma-separated), "away off" and
// "away" (its state, {"away":{"on":…,"rooms":[…]}}). The answer
// is one line of JSON, {"house":…} (and "health" for status) or
// {"error":"…"}, and the connection ends. A request longer than any is
// refused at once; a slow or silent one is cut after RequestTimeoutMs; the
// station never waits for any.
#pragma once

#include <QLocalServer>
#include <QString>

class AwaySwitch;
class QLocalSocket;
class StationCore;
class StationStatus;

class LocalCommandServer : public QObject
{
    Q_OBJECT

public:
    // "away on " and the ten rooms' codes, and room to spare.
    static constexpr int MaxRequestBytes = 64;
    static constexpr int MaxConnections = 8;
    static constexpr int RequestTimeoutMs = 5000;

    // Listens at once, as a child of the core; what fails is said in its
    // log. status: what "status" and "send" answer with; away: the
    // station's away mode, none when it has none.
    LocalCommandServer(StationCore &core, const StationStatus &status, AwaySwitch *away);

    bool isListening() const { return m_server.isListening(); }
    // The user's own folders where a station may listen, the first the
    // one it listens in: XDG_RUNTIME_DIR, /run/user/UID, /tmp/runtime-USER
    // (made when neither other is there); only those that are the user's,
    // private.
    static QStringList runtimeFolders();
    // The user's own folder for the socket; empty, with why set (what to
    // do), when there is none.
    static QString runtimeFolder(QString *why = nullptr);
    // Empty, with why set, when there is no folder for it.
    static QString socketPath(quint16 tcpPort, QString *why = nullptr);
    static QString socketIn(const QString &folder, quint16 tcpPort);
    // Why no station answered on triedPaths, naming those of this user
    // that answer on other ports and how to reach them (--port).
    static QString noStationAnswers(quint16 tcpPort, const QStringList &triedPaths);

private:
    void takeConnections();
    void answer(QLocalSocket *socket);
    QByteArray answerTo(const QByteArray &request);

    StationCore &m_core;
    const StationStatus &m_status;
    AwaySwitch *m_away;
    QLocalServer m_server;
    int m_open = 0;
};

// What the web remote uses of the station's settings, read and checked
// once at start: its port, the names it answers to, the addresses let in,
// the file that holds the users' passwords, and HTTPS's certificate and key
// already loaded.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <optional>

struct StationOptions;

struct WebRemoteSettings
{
    quint16 port = 0; // 0: no web remote
    // Host names the page may be asked for besides the station's own.
    QStringList hosts;
    // Only these addresses are let in; empty: any.
    QList<QPair<QHostAddress, int>> allowedClients;
    // Watched: a user's changed password ends that user's sessions.
    QString usersFile;
    // HTTPS and secure WebSockets only, when set.
    std::optional<QSslConfiguration> tls;
    // GET /metrics answers ([web] metrics=true); off by default.
    bool metrics = false;

    bool enabled() const { return port != 0; }

    // The options' web settings, with the certificate and key read; a bad
    // file gives empty settings and, in error, the file at fault.
    static WebRemoteSettings read(const StationOptions &options, QString &error);
    // The certificate and key, read and checked; nothing when there are
    // none. error names the file at fault.
    static std::optional<QSslConfiguration> loadTls(const QString &certificateFile,
                                                    const QString &keyFile, QString &error);
};

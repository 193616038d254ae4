// The values of the settings file that a person writes, text to value. Each
// reader gives nothing for a text it refuses; the caller names the key. The
// port's reader is parsePort() (port_text.h), shared with the remote
// client's port box.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringView>

#include <optional>

// [network] idle_timeout: whole seconds, 0 (never) to a week.
inline constexpr int MaxIdleTimeoutSeconds = 7 * 24 * 3600;
std::optional<int> parseIdleTimeout(QStringView text);

// One entry of [network] allowed_clients: an address ("10.0.0.7",
// "fd00::7") or a network ("192.168.1.0/24", "fd00::/64"), blanks around
// it ignored. An IPv4 address is four decimal numbers written whole; the
// network is the address's first bits. An empty entry is refused too: the
// caller skips those.
std::optional<QPair<QHostAddress, int>> parseAllowedClient(QStringView entry);

// Whether [network] allowed_clients lets this address in: any address
// while the list is empty.
bool isAllowedClient(const QHostAddress &address,
                     const QList<QPair<QHostAddress, int>> &allowedClients);

// A listener as the station keeps one, and where it stands: for the tests
// of the TCP link.
#pragma once

#include "shared/core/link_connection.h"
#include "shared/core/link_listener.h"

#include <QObject>

// A listener as the station keeps one, and where it stands.
class Server : public QObject
{
public:
    // clock: its timeouts' clock; the system's when none.
    explicit Server(Clock *clock = nullptr)
        : listener(clock)
    { }
    enum class State { Closed, Listening, Connected };
    State state() const
    {
        if (listener.isListening())
            return State::Listening;
        return listener.client().state() == LinkConnection::State::Connected ? State::Connected
                                                                             : State::Closed;
    }
    LinkConnection &link() { return listener.client(); }
    LinkListener listener;
};

// A connection that a way in keeps beyond the house (the MQTT bridge's to
// its broker), as the station's health report sees it: up or not. Handed
// to what reports the health, so that it needs nothing of the way in.
#pragma once

class ConnectionState
{
public:
    virtual ~ConnectionState() = default;

    virtual bool isConnected() const = 0;
};

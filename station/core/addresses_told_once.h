// The addresses that were turned away and already told of: each is said
// once, so that a host that keeps trying makes no storm of lines. Past
// MaxAddresses, no new one is told of.
#pragma once

#include <QSet>
#include <QString>

class AddressesToldOnce
{
public:
    static constexpr qsizetype MaxAddresses = 1000;

    // True the first time the address comes, while there is room for it.
    bool firstTime(const QString &address)
    {
        if (m_told.contains(address) || m_told.size() >= MaxAddresses)
            return false;
        m_told.insert(address);
        return true;
    }

private:
    QSet<QString> m_told;
};

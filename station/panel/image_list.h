// Pictures looked up by text key, each decoded and scaled to its box the
// first time it is shown and kept from then on: a picture never shown costs
// no memory, and showing one again costs next to nothing.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>

class ImageList
{
public:
    // :/pictures/<key>.jpg, at the given size when shown.
    void add(const QString &key, const QSize &size);

    // Null for a key never added or a picture that cannot be read.
    QPixmap picture(QStringView key);

private:
    QHash<QString, QSize> m_sizes;
    QHash<QString, QPixmap> m_pictures;
};

// Pictures looked up by text key, decoded and scaled to their box once, when
// added, so that showing one costs next to nothing.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>

class ImageList
{
public:
    // Loads :/pictures/<key>.jpg at the given size.
    void add(const QString &key, const QSize &size);

    QPixmap picture(QStringView key) const { return m_pictures.value(key.toString()); }

private:
    QHash<QString, QPixmap> m_pictures;
};

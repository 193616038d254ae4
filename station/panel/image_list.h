// Pictures looked up by text key, decoded and scaled to their box once, when
// the list is filled, so that showing one costs next to nothing.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QStringList>

class ImageList
{
public:
    // Loads :/pictures/<key>.png for every key, scaled to size.
    void load(const QStringList &keys, const QSize &size);

    QPixmap picture(QStringView key) const { return m_pictures.value(key.toString()); }
    bool contains(QStringView key) const { return m_pictures.contains(key.toString()); }
    QStringList keys() const { return m_pictures.keys(); }

private:
    QHash<QString, QPixmap> m_pictures;
};

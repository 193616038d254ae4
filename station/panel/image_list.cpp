#include "station/panel/image_list.h"

#include <QImageReader>

void ImageList::add(const QString &key, const QSize &size)
{
    m_sizes.insert(key, size);
    m_pictures.remove(key);
}

QPixmap ImageList::picture(QStringView key)
{
    const QString name = key.toString();
    if (const auto kept = m_pictures.constFind(name); kept != m_pictures.cend())
        return *kept;
    const auto size = m_sizes.constFind(name);
    if (size == m_sizes.cend())
        return {};
    // Decoded straight to the box's size (JPEG scales while it decodes):
    // a 1024 x 768 picture never sits in memory whole. One that cannot be
    // read is kept as an empty picture, and not read again.
    QImageReader reader(QStringLiteral(":/pictures/%1.jpg").arg(name));
    reader.setScaledSize(*size);
    const QImage image = reader.read();
    return *m_pictures.insert(name, image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

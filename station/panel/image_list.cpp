#include "station/panel/image_list.h"

#include <QImageReader>

void ImageList::add(const QString &key, const QSize &size)
{
    // Decoded straight to the box's size (JPEG scales while it decodes):
    // a 1024 x 768 picture never sits in memory whole.
    QImageReader reader(QStringLiteral(":/pictures/%1.jpg").arg(key));
    reader.setScaledSize(size);
    const QImage image = reader.read();
    if (image.isNull())
        return; // a missing key then shows an empty picture
    m_pictures.insert(key, QPixmap::fromImage(image));
}

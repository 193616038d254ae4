#include "image_list.h"

#include <QImage>

void ImageList::add(const QString &key, const QSize &size)
{
    const QImage image(QStringLiteral(":/pictures/%1.png").arg(key));
    if (image.isNull())
        return; // a missing key then shows an empty picture
    m_pictures.insert(
        key,
        QPixmap::fromImage(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

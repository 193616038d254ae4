#include "image_list.h"

#include <QImage>

void ImageList::load(const QStringList &keys, const QSize &size)
{
    for (const QString &key : keys) {
        const QImage image(QStringLiteral(":/pictures/%1.png").arg(key));
        if (image.isNull())
            continue; // a missing key then shows an empty picture
        m_pictures.insert(key,
                          QPixmap::fromImage(
                              image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
}

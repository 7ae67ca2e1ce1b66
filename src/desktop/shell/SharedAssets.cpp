/*
 * Provides two shared brand assets. One is the GPT link, built once from a compile-time constant.
 * The other is a white menu-bar icon with the brand mark cut out, computed once per pixel size and
 * cached for the rest of the run.
 */
#include "desktop/shell/SharedAssets.h"

#include "desktop/ui/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace varrow {

const QUrl& varrowGPTURL()
{
    static const QUrl url(QStringLiteral(VARROW_GPT_URL));
    return url;
}

QImage varrowMenuBarImage(int pixelSize)
{
    // Each size is drawn once, and the cache is never cleared.
    static QHash<int, QImage> cache;
    if (const auto found = cache.constFind(pixelSize); found != cache.constEnd()) {
        return *found;
    }
    // The centred 60 % of the mark, drawn at the target size, gives the mask: its luminance
    // becomes the part cut out of the square.
    const int markSize = qRound(pixelSize / 0.6);
    const QImage mark = ui::brandImage(markSize).convertToFormat(QImage::Format_ARGB32);
    // Example: pixelSize 16 gives markSize 27 and offset 5, so rows and columns 5 to 20 of the
    // mark are read.
    const int offset = (markSize - pixelSize) / 2;

    QImage square(pixelSize, pixelSize, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal inset = 0.02 * pixelSize;
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(inset, inset, pixelSize - 2 * inset, pixelSize - 2 * inset),
                               0.18 * pixelSize, 0.18 * pixelSize);
        painter.fillPath(rounded, Qt::white);
    }
    for (int y = 0; y < pixelSize; ++y) {
        auto* line = reinterpret_cast<QRgb*>(square.scanLine(y));
        const auto* maskLine = reinterpret_cast<const QRgb*>(mark.constScanLine(y + offset));
        for (int x = 0; x < pixelSize; ++x) {
            const QRgb m = maskLine[x + offset];
            // Luminance of the mark over black, as the mask's alpha.
            const qreal maskAlpha = (0.2126 * qRed(m) + 0.7152 * qGreen(m) + 0.0722 * qBlue(m)) /
                                    255.0 * (qAlpha(m) / 255.0);
            // The square's alpha is scaled down by the mask. A fully opaque white mark pixel
            // clears it to 0, and a black or transparent one leaves it unchanged.
            const int alpha = qRound(qAlpha(line[x]) * (1.0 - maskAlpha));
            line[x] = qRgba(255, 255, 255, alpha);
        }
    }
    QImage result = square.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cache.insert(pixelSize, result);
    return result;
}

} // namespace varrow

#include "desktop/ui/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <mutex>
#include <optional>

static void initVarrowResources()
{
    Q_INIT_RESOURCE(varrow);
}

namespace varrow::ui {

namespace {

QString symbolPath(const QString& name)
{
    return QStringLiteral(":/varrow/symbols/%1.svg").arg(name);
}

qreal pixelRatio()
{
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

void ensureResources()
{
    static std::once_flag once;
    std::call_once(once, initVarrowResources);
}

bool hasSymbol(const QString& name)
{
    ensureResources();
    return QFile::exists(symbolPath(name));
}

namespace {

// The symbol drawn once per size: the same shape is wanted in several colours.
std::optional<QImage> symbolShape(const QString& name, int pixels)
{
    static QHash<QString, QImage> shapes;
    const QString key = QStringLiteral("%1|%2").arg(name).arg(pixels);
    if (const auto found = shapes.constFind(key); found != shapes.constEnd()) {
        return *found;
    }
    // An unknown name draws nothing, quietly (the renderer would log every attempt), and stays
    // out of the cache.
    if (!hasSymbol(name)) {
        return std::nullopt;
    }
    QSvgRenderer renderer(symbolPath(name));
    if (!renderer.isValid()) {
        return std::nullopt;
    }
    QImage shape(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    shapes.insert(key, shape);
    return shape;
}

} // namespace

QPixmap symbolPixmap(const QString& name, const QColor& color, int size)
{
    ensureResources();
    static QHash<QString, QPixmap> cache;
    const qreal ratio = pixelRatio();
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(ratio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    std::optional<QImage> shape = symbolShape(name, qMax(1, qRound(size * ratio)));
    if (!shape) {
        return {};
    }
    {
        // The drawing's shape in the wanted colour.
        QPainter painter(&*shape);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shape->rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(*std::move(shape));
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color, int size, int trailingGap)
{
    QIcon icon;
    const QPixmap symbol = symbolPixmap(name, color, size);
    if (trailingGap <= 0 || symbol.isNull()) {
        icon.addPixmap(symbol);
        return icon;
    }
    const qreal ratio = symbol.devicePixelRatio();
    QPixmap padded(qRound((size + trailingGap) * ratio), symbol.height());
    padded.fill(Qt::transparent);
    padded.setDevicePixelRatio(ratio);
    QPainter(&padded).drawPixmap(0, 0, symbol);
    icon.addPixmap(padded);
    return icon;
}

QImage brandImage(int size)
{
    ensureResources();
    static QHash<int, QImage> cache;
    if (const auto found = cache.constFind(size); found != cache.constEnd()) {
        return *found;
    }
    QSvgRenderer renderer(QStringLiteral(":/varrow/VarrowMark.svg"));
    if (!renderer.isValid()) {
        qFatal("The brand mark VarrowMark is missing from the program's resources");
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    cache.insert(size, image);
    return image;
}

} // namespace varrow::ui

/*
 * Loads single-colour SVG symbols and the brand mark from the Qt resources, renders them, and
 * tints the symbols. drawing renders a path at a square device-pixel size into a process-wide
 * cache guarded by a mutex, so symbolShape, brandImage and the pool task of drawAhead share
 * results across threads. symbolPixmap tints a copy of that shape with SourceIn and keeps the
 * result in a second cache keyed by name, colour, size and pixel ratio. Resources must be
 * registered before any path under ":/varrow" is read, so the public functions that read them call
 * ensureResources first.
 */
#include "desktop/ui/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QThreadPool>

#include <mutex>
#include <optional>

// Q_INIT_RESOURCE has to be used outside any namespace, hence this file-scope function that
// ensureResources calls.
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

// Device pixels for `size` logical ones: what the drawings are kept by, so that one drawn ahead
// is found again.
int devicePixels(int size, qreal ratio)
{
    // Rounded and at least 1: 16 logical pixels at ratio 1.5 give 24. symbolPixmap and drawAhead
    // both use it, so a shape drawn ahead has the same cache key as one asked for later.
    return qMax(1, qRound(size * ratio));
}

} // namespace

void ensureResources()
{
    static std::once_flag once;
    // call_once registers the resources once, even when the pool thread and the GUI thread arrive
    // together.
    std::call_once(once, initVarrowResources);
}

bool hasSymbol(const QString& name)
{
    ensureResources();
    return QFile::exists(symbolPath(name));
}

namespace {

const QString brandPath = QStringLiteral(":/varrow/VarrowMark.svg");

// Drawings once per size, kept for the life of the program. Locked: the pool draws some ahead.
struct Drawings {
    std::mutex mutex;
    QHash<QString, QImage> images;
};

Drawings& drawings()
{
    static Drawings kept;
    return kept;
}

// The drawing at `path`, `pixels` square: the same shape is wanted in several colours.
std::optional<QImage> drawing(const QString& path, int pixels)
{
    // Path and pixel size, e.g. ":/varrow/symbols/house.svg|24"; symbolsDrawnSoFar parses keys of
    // this form.
    const QString key = QStringLiteral("%1|%2").arg(path).arg(pixels);
    Drawings& kept = drawings();
    {
        const std::lock_guard lock(kept.mutex);
        if (const auto found = kept.images.constFind(key); found != kept.images.constEnd()) {
            return *found;
        }
    }
    // Renders outside the lock so other threads are not held up; two threads missing the same key
    // both render, and the second insert replaces the first with an equal image.
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        // Nothing is cached for an invalid file, so each later request tries again.
        return std::nullopt;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A transparent background, so tinting with SourceIn later colours only the drawn shape.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    const std::lock_guard lock(kept.mutex);
    kept.images.insert(key, image);
    return image;
}

std::optional<QImage> symbolShape(const QString& name, int pixels)
{
    // An unknown name draws nothing, quietly (the renderer would log every attempt), and stays
    // out of the cache.
    if (!hasSymbol(name)) {
        return std::nullopt;
    }
    return drawing(symbolPath(name), pixels);
}

} // namespace

QPixmap symbolPixmap(const QString& name, const QColor& color, int size)
{
    ensureResources();
    static QHash<QString, QPixmap> cache;
    const qreal ratio = pixelRatio();
    // The colour as #AARRGGBB and the ratio are part of the key, so one symbol in two colours, or
    // on a screen with another ratio, gets separate pixmaps.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(ratio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    std::optional<QImage> shape = symbolShape(name, devicePixels(size, ratio));
    if (!shape) {
        // Unknown names give a null pixmap, and nothing is cached for them.
        return {};
    }
    {
        // The drawing's shape in the wanted colour.
        QPainter painter(&*shape);
        // SourceIn keeps the shape's alpha, antialiased edges included, and replaces its colour;
        // painting detaches the implicitly shared QImage, so the cached uncoloured drawing stays
        // as it was.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shape->rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(*std::move(shape));
    // The pixmap holds device pixels; the ratio makes it paint at `size` logical pixels.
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
    // Width is size plus gap in device pixels, height is the symbol's own: size 16, gap 6 and
    // ratio 2 give 44 pixels wide. The symbol sits at the left and the gap stays transparent.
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
    // The brand size goes straight in as pixels, without devicePixels.
    std::optional<QImage> image = drawing(brandPath, size);
    if (!image) {
        // qFatal ends the program, so the line below only runs with an image.
        qFatal("The brand mark VarrowMark is missing from the program's resources");
    }
    return *std::move(image);
}

QList<SymbolSize> symbolsDrawnSoFar()
{
    // ":/varrow/symbols/" is the path for an empty name without ".svg", so the prefix follows
    // symbolPath.
    const QString prefix = symbolPath(QString()).chopped(4);
    Drawings& kept = drawings();
    const std::lock_guard lock(kept.mutex);
    QList<SymbolSize> drawn;
    for (auto it = kept.images.constBegin(); it != kept.images.constEnd(); ++it) {
        const QString& key = it.key();
        const qsizetype bar = key.lastIndexOf(QLatin1Char('|'));
        if (key.startsWith(prefix)) {
            // The name lies between the prefix and ".svg|": ":/varrow/symbols/house.svg|24" gives
            // "house" and 24, a size in device pixels.
            drawn.append(
                {key.mid(prefix.size(), bar - prefix.size() - 4), key.mid(bar + 1).toInt()});
        }
    }
    return drawn;
}

void drawAhead(const QList<SymbolSize>& symbols, std::optional<int> brandSize)
{
    ensureResources();
    const qreal ratio = pixelRatio();
    QList<std::pair<QString, int>> pixels;
    pixels.reserve(symbols.size());
    for (const SymbolSize& symbol : symbols) {
        // Converted here on the calling thread, since pixelRatio reads the application object.
        pixels.append({symbol.name, devicePixels(symbol.size, ratio)});
    }
    const std::optional<int> brandPixels =
        brandSize ? std::optional(devicePixels(*brandSize, ratio)) : std::nullopt;
    // The task owns its copies, so the caller's list may go at once; the drawings only fill the
    // shared cache, and the returned images are discarded.
    QThreadPool::globalInstance()->start([pixels = std::move(pixels), brandPixels] {
        if (brandPixels) {
            drawing(brandPath, *brandPixels);
        }
        for (const auto& [name, size] : pixels) {
            symbolShape(name, size);
        }
    });
}

} // namespace varrow::ui

#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include <optional>

// The program's symbols: small single-colour drawings in the resources (":/varrow/symbols/",
// named like the platform symbols they stand for, e.g. "house", "info.circle"), tinted when drawn.
namespace varrow::ui {

// Makes the resources of the widget library available (a static library's resources are not
// registered on their own). Safe to call more than once.
void ensureResources();

bool hasSymbol(const QString& name);
// The symbol `name` in `color`, `size` logical pixels square, at the screen's pixel ratio. An
// unknown name gives an empty pixmap.
QPixmap symbolPixmap(const QString& name, const QColor& color, int size);
// `trailingGap` keeps that much empty space after the symbol, so the title of a button stands as
// far from its symbol as a label's text does (set the button's icon size to match).
QIcon symbolIcon(const QString& name, const QColor& color, int size, int trailingGap = 0);

// The brand mark "VarrowMark" at `size` pixels, made once per size. Rendering it cannot fail for
// a correctly built program; a missing resource stops the program.
QImage brandImage(int size = 512);

// A symbol and its size in logical pixels.
struct SymbolSize {
    QString name;
    int size = 0;
};

// The symbols drawn so far in this process, ahead or when asked for, each with its size in device
// pixels, in no particular order.
QList<SymbolSize> symbolsDrawnSoFar();

// Draws the shapes of `symbols` and, with a size, the brand mark (logical pixels, at the screen's
// pixel ratio) on the thread pool, in order, so that a window being built finds them drawn when
// it first paints. A drawing asked for meanwhile is drawn where it is asked, the same.
void drawAhead(const QList<SymbolSize>& symbols, std::optional<int> brandSize = std::nullopt);

} // namespace varrow::ui

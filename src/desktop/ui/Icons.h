#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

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

// Draws the shapes of `symbols` at `symbolSize` and the brand mark at `brandSize` (logical
// pixels, at the screen's pixel ratio) on the thread pool, so that a window being built finds
// them drawn when it first paints.
void drawAhead(const QStringList& symbols, int symbolSize, int brandSize);

} // namespace varrow::ui

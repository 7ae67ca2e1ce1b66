#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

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
QIcon symbolIcon(const QString& name, const QColor& color, int size);

// The brand mark "VarrowMark" at `size` pixels, made once per size. Rendering it cannot fail for
// a correctly built program; a missing resource stops the program.
QImage brandImage(int size = 512);

} // namespace varrow::ui

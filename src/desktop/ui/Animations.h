#pragma once

#include <QObject>

#include <chrono>

class QWidget;

namespace varrow::ui {

// How long the small view transitions take.
inline constexpr std::chrono::milliseconds revealDuration{200};
inline constexpr std::chrono::milliseconds pressDuration{120};

// Shows a widget with a fade combined with a move from the top edge: it opens downwards from no
// height while its opacity rises. The widget is shown and usable at once; only its drawing follows.
void revealFromTop(QWidget* widget, std::chrono::milliseconds duration = revealDuration);
// The reverse: fades the widget out while it closes towards its top edge, then hides it. Either
// transition replaces one still running on the same widget.
void concealToTop(QWidget* widget, std::chrono::milliseconds duration = revealDuration);

} // namespace varrow::ui

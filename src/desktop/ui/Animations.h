#pragma once

#include <QObject>

#include <chrono>

class QWidget;

namespace varrow::ui {

// How long the small view transitions take.
inline constexpr std::chrono::milliseconds revealDuration{200};
inline constexpr std::chrono::milliseconds pressDuration{120};

// Shows a widget that was just made visible with a fade combined with a move from the top edge:
// it opens downwards from no height while its opacity rises. The widget is fully usable at once;
// only its drawing follows. Runs again from the start when called while a reveal runs.
void revealFromTop(QWidget* widget, std::chrono::milliseconds duration = revealDuration);

} // namespace varrow::ui

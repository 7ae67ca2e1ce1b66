#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QLayout;
class QWidget;

// Small pieces several panels share.
namespace varrow::panels {

// The time a view reads for its countdowns; tests pass a fixed one.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// A task that runs `task` and drops its result (the panels act on published state instead).
template <typename T>
QCoro::Task<void> discardingResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

inline QCoro::Task<void> completedTask()
{
    co_return;
}

// Runs a file dialog over `parent`, set up by `configure`, and returns the first chosen path; none
// when the user cancels, or when the parent went away while the dialog was open (which takes the
// dialog with it).
std::optional<QString> chooseFile(QWidget* parent,
                                  const std::function<void(QFileDialog&)>& configure);

// Deletes every widget and nested layout of `layout`, leaving it empty.
void clearLayout(QLayout* layout);

// The symbol `name` in `color`, `size` pixels square, as a label.
QLabel* makeSymbolLabel(const QString& name, const QColor& color, int size,
                        QWidget* parent = nullptr);

// A symbol centred in a filled circle `diameter` pixels wide.
QWidget* makeSymbolCircle(const QString& name, const QColor& symbolColor, int symbolSize,
                          const QColor& fill, int diameter, QWidget* parent = nullptr);

} // namespace varrow::panels

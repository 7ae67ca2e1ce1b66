#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QScreen;
class QTimer;
class QWidget;

namespace varrow {

namespace platform {
class UserDefaults;
}

// Where a window opens and how large: it fits the screen it opens on, and it keeps the size the
// user gave it, in the application's settings file.
namespace windowPlacement {

inline const QString mainWindowSizeKey = QStringLiteral("varrow.main-window.size.v1");
inline const QString settingsWindowSizeKey = QStringLiteral("varrow.settings-window.size.v1");

struct Placement {
    // Never larger than the screen's free area, so a window's minimum gives way on a small one.
    QSize minimum;
    QRect geometry;
    bool operator==(const Placement&) const = default;
};

// A window wanting `size` (at least `minimum`) on a screen whose free area is `available`:
// centred over `over` when given, else centred on the screen, and kept within the screen.
Placement fit(QSize size, QSize minimum, const QRect& available,
              const std::optional<QRect>& over = std::nullopt);

// Sizes `window` to the stored size, or to `size` when none is stored, and places it on the screen
// of `over` (centred over it), else on the screen under the pointer. `over` may be null.
void place(QWidget* window, QSize size, QSize minimum, const QWidget* over,
           const platform::UserDefaults* preferences, const QString& key);

// The size stored under `key` ("1040x720"); none when absent, unreadable or not a size.
std::optional<QSize> storedSize(const platform::UserDefaults* preferences, const QString& key);

} // namespace windowPlacement

// Keeps the size of `window` under `key` while it lives: written shortly after the user stops
// resizing, and when the window hides. A maximised, full-screen or minimised window keeps the
// size it had before.
class WindowSizeMemory : public QObject {
    Q_OBJECT
public:
    WindowSizeMemory(QWidget* window, std::shared_ptr<platform::UserDefaults> preferences,
                     QString key);
    ~WindowSizeMemory() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void store();

    QWidget* m_window;
    std::shared_ptr<platform::UserDefaults> m_preferences;
    QString m_key;
    QTimer* m_pending;
    std::optional<QSize> m_size;
};

} // namespace varrow

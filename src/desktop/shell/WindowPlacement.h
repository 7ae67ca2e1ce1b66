#pragma once

#include <QMargins>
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

// Room for the frame the desktop draws around a window (title bar and borders) while the window
// has none yet to measure: a window manager frames a window only once it is shown.
inline constexpr QMargins assumedFrame{8, 40, 8, 8};

struct Placement {
    // The smallest the window's inside may be made: never more than the free area less the frame,
    // so a window's minimum gives way on a small screen.
    QSize minimum;
    // The window's inside.
    QRect geometry;
    // The window with its frame, within the free area.
    QRect framed;
    bool operator==(const Placement&) const = default;
};

// A window wanting an inside of `size` (at least `minimum`) in a frame of `frame` on a screen whose
// free area is `available`: the framed window centred over `over` (another framed window) when
// given, else centred on the screen, and kept within the free area.
Placement fit(QSize size, QSize minimum, const QRect& available, const QMargins& frame,
              const std::optional<QRect>& over = std::nullopt);

// Sizes `window` to the stored size, or to `size` when none is stored, and places it on the screen
// of `over` (centred over it), else on the screen under the pointer. `over` may be null. Until
// the window is framed, its frame is taken to be the frame of `over`, else assumedFrame. Once it
// is first exposed, its own frame may lower its minimum, and a window still at the size given
// here whose frame reaches past the free area is made to fit.
void place(QWidget* window, QSize size, QSize minimum, const QWidget* over,
           const platform::UserDefaults* preferences, const QString& key);

// The frame the desktop drew around `window`, in whole points that hold all of it; none while it
// has no frame (not yet shown, or no window manager).
QMargins frameOf(const QWidget* window);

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

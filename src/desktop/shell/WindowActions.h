#pragma once

#include "desktop/ui/Icons.h"

#include <QList>
#include <QWidget>

class QPushButton;

namespace varrow {

// The main window's own actions, always in sight: "Settings", and "Quit Varrow" while no system
// tray offers quitting. The frame lays them out as a column at the foot of the rail or as a row
// in the section bar.
class WindowActions : public QWidget {
    Q_OBJECT
public:
    explicit WindowActions(QWidget* parent = nullptr);

    // The symbols it draws as it is made, at their sizes.
    static QList<ui::SymbolSize> symbolsDrawn();

    QPushButton* settingsButton() const { return m_settings; }
    QPushButton* quitButton() const { return m_quit; }
    void setQuitOffered(bool offered);
    bool quitOffered() const;

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

private:
    QPushButton* m_settings;
    QPushButton* m_quit;
};

} // namespace varrow

#pragma once

#include "desktop/ui/Icons.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace varrow {

class VarrowAppModel;

namespace ui {
class Card;
class CoalescedRefresh;
class SymbolView;
} // namespace ui

// The coordinator's one status line, above the main window's page in every section and whatever
// its scroll position: the latest message as plain text, a failure drawn as one (red, with a
// warning symbol), until the next message replaces it or the user dismisses it. Every new
// message shows, also one with the words of a message dismissed before. Hidden while there is
// none, while the user dismissed the one shown, and while the page already shows the same
// sentence.
class MessageLine : public QWidget {
    Q_OBJECT
public:
    // True while the page shows the coordinator's message itself (the lifecycle card does).
    using ShownElsewhere = std::function<bool()>;

    explicit MessageLine(VarrowAppModel& model, ShownElsewhere shownElsewhere = {},
                         QWidget* parent = nullptr);

    // The symbols it draws as it is made and shows a notice, at their sizes.
    static QList<ui::SymbolSize> symbolsDrawn();

    QString text() const;
    bool isFailure() const { return m_failure; }
    QToolButton* dismissButton() const { return m_dismiss; }

    // Hides the message shown until another one comes.
    void dismiss();
    // Runs a pending refresh now (tests), and follows a change of what the page shows.
    void refresh();

private:
    VarrowAppModel& m_model;
    ShownElsewhere m_shownElsewhere;
    ui::CoalescedRefresh* m_refresh;
    ui::Card* m_card;
    QHBoxLayout* m_row;
    ui::SymbolView* m_symbol = nullptr;
    QLabel* m_text;
    QToolButton* m_dismiss;
    bool m_failure = false;
    // The publication the user dismissed.
    std::optional<quint64> m_dismissed;
    std::optional<bool> m_shown;
};

} // namespace varrow

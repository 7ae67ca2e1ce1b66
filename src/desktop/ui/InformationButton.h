#pragma once

#include "desktop/ui/Icons.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>

namespace varrow::ui {

// The small "info.circle" button beside a title: pressing it opens (or closes) a popover with the
// title and a longer explanation, 320 pixels wide, above the button. Clicking outside closes it.
class InformationButton : public QToolButton {
    Q_OBJECT
public:
    InformationButton(const QString& title, const QString& explanation, QWidget* parent = nullptr);
    ~InformationButton() override;

    const QString& title() const { return m_title; }
    const QString& explanation() const { return m_explanation; }
    bool isPresented() const { return m_popover != nullptr && m_isPresented; }
    // The open popover, for tests; none while closed.
    QFrame* popover() const { return m_isPresented ? m_popover.data() : nullptr; }

    static constexpr int popoverWidth = 320;
    static constexpr int symbolSize = 14;
    // The symbols it draws as it is made, at their sizes.
    static QList<SymbolSize> symbolsDrawn();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void presentedChanged(bool presented);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePresented();
    void present();
    void dismissed();

    QString m_title;
    QString m_explanation;
    QPointer<QFrame> m_popover;
    bool m_isPresented = false;
};

} // namespace varrow::ui

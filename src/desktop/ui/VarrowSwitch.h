#pragma once

#include <QAbstractButton>
#include <QString>

class QLabel;

namespace varrow::ui {

// The one look of every on/off switch: a switch tinted green. A click does not move it: it asks
// its owner through flipRequested(), and the owner moves it with setOn() once the setting is
// stored (so a setting that fails to save shows its old position). A switch that follows clicks
// (a static preview) moves itself instead.
class VarrowSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VarrowSwitch(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    void setFollowsClicks(bool follows) { m_followsClicks = follows; }

    // The track with room around it for the focus ring.
    QSize sizeHint() const override { return {46, 30}; }

Q_SIGNALS:
    // The user flipped the switch; `on` is the position asked for.
    void flipRequested(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onClicked();

    bool m_on = false;
    bool m_followsClicks = false;
};

// A switch with its title at the leading edge and the switch at the trailing edge; the title is
// also the switch's accessible name.
class LabeledSwitch : public QWidget {
    Q_OBJECT
public:
    explicit LabeledSwitch(const QString& title, QWidget* parent = nullptr);

    VarrowSwitch* toggle() const { return m_switch; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title;
    VarrowSwitch* m_switch;
};

} // namespace varrow::ui

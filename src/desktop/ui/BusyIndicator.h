#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace varrow::ui {

// The small turning arc shown while work of unknown length runs. It turns only while visible, so
// a hidden one costs nothing.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QBasicTimer m_timer;
};

} // namespace varrow::ui

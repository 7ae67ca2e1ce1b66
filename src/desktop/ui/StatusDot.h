#pragma once

#include <QColor>
#include <QWidget>

namespace varrow::ui {

// A filled circle in a state colour. A transparent colour keeps its place but shows nothing.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(int diameter, const QColor& color = Qt::transparent,
                       QWidget* parent = nullptr);

    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    QColor m_color;
};

} // namespace varrow::ui

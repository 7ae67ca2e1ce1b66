#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace varrow::ui {

// A short label in a state colour on a capsule filled with that colour at 16 % opacity: caption
// font, medium weight, inset 10 pixels horizontally and 5 vertically.
class CapsuleBadge : public QWidget {
    Q_OBJECT
public:
    explicit CapsuleBadge(QWidget* parent = nullptr);
    CapsuleBadge(const QString& text, const QColor& color, QWidget* parent = nullptr);

    void setState(const QString& text, const QColor& color);
    const QString& text() const { return m_text; }
    const QColor& color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

} // namespace varrow::ui

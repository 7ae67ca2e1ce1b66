#pragma once

#include <QColor>
#include <QFrame>

#include <optional>

class QVBoxLayout;

namespace varrow::ui {

// How a card is drawn: a rounded rectangle filled with one colour and, mostly, outlined 1 pixel
// wide; its content sits in a leading-aligned column inset on every side.
struct CardStyle {
    qreal cornerRadius = 14;
    QColor fill;
    std::optional<QColor> outline;
    qreal outlineWidth = 1;
    int inset = 16;
    int spacing = 10;

    // The shared look of the status panels: quaternary at 55 %, radius 14, inset 16, 10 apart.
    static CardStyle statusPanel();
    // `color` at `fillOpacity`, not outlined.
    static CardStyle filled(const QColor& color, qreal fillOpacity, qreal cornerRadius, int inset,
                            int spacing);
    // A panel in a state colour: the colour at `fillOpacity`, outlined in it at `outlineOpacity`.
    static CardStyle tinted(const QColor& color, qreal fillOpacity, qreal outlineOpacity,
                            qreal cornerRadius = 14, int inset = 18);
    // White at `fillOpacity`, outlined in white at `outlineOpacity`.
    static CardStyle neutral(qreal fillOpacity = 0.045, qreal outlineOpacity = 0.12,
                             qreal cornerRadius = 14, int inset = 18);
};

// A card whose content goes into column().
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(const CardStyle& style, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return m_column; }
    const CardStyle& cardStyle() const { return m_style; }
    void setCardStyle(const CardStyle& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardStyle m_style;
    QVBoxLayout* m_column;
};

// The status panel card: full width, at least 150 pixels high, content anchored top-leading.
Card* makeStatusPanelCard(QWidget* parent = nullptr);

} // namespace varrow::ui

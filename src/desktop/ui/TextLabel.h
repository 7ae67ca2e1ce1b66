#pragma once

#include <QColor>
#include <QLabel>

#include <array>

namespace varrow::ui {

// A label that remembers its heights for width. While a window is laid out, its layouts ask each
// wrapping label for its height at the same few widths hundreds of times, and QLabel lays out and
// shapes its whole text again on every call.
class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Everything QLabel's height for a width depends on, for a label of text.
    struct Inputs {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        bool wordWrap = false;
        bool operator==(const Inputs&) const = default;
    };
    struct Height {
        int width = -1;
        int height = 0;
    };

    Inputs currentInputs() const;
    void forgetHeights() const;

    mutable Inputs m_inputs;
    mutable std::array<Height, 16> m_heights;
    mutable std::size_t m_nextSlot = 0;
};

// A one-line label on a rounded fill, the text inset by `padding`.
class BadgeLabel : public TextLabel {
    Q_OBJECT
public:
    BadgeLabel(const QString& text, const QColor& fill, qreal radius, const QMargins& padding,
               QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    qreal m_radius;
};

} // namespace varrow::ui

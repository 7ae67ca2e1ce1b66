#pragma once

#include <QColor>
#include <QLabel>

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QTextLayout;

namespace varrow::ui {

// A label of plain text that lays its wrapped text out once per text and font, and remembers its
// heights for width. While a window is laid out, its layouts ask each wrapping label for its sizes
// and its height at several widths, and QLabel shapes the whole text again for every answer; here
// the text is shaped once and only broken into lines per width, by the same rule QLabel uses, so
// every size is the one QLabel would give. Other labels (rich text, tabs, a buddy) are QLabel's.
class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString& text, QWidget* parent = nullptr);
    ~TextLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Everything the sizes of a label of text depend on.
    struct Inputs {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        Qt::Alignment alignment;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        Qt::TextFormat format = Qt::AutoText;
        bool wordWrap = false;
        bool hasBuddy = false;
        QSize minimumSize;
        int maximumWidth = 0;
        bool operator==(const Inputs&) const = default;
    };
    struct Height {
        int width = std::numeric_limits<int>::min(); // none yet
        int height = 0;
    };

    // A piece of the text between two places a line may break: its word's advance, the spaces
    // after it and how far its last glyph reaches past the advance.
    struct Piece {
        qreal word = 0;
        qreal spaces = 0;
        qreal overhang = 0;
    };
    struct Pieces {
        std::vector<Piece> pieces;
        qreal lineHeight = 0;
        QSize sizeAt(qreal width, qreal leading) const;
    };
    static std::optional<Pieces> piecesOf(const QTextLayout& unbroken, const QString& text);

    Inputs currentInputs() const;
    // Starts afresh when anything the sizes depend on has changed.
    void follow() const;
    void forget() const;
    bool laysOutItself() const;
    QSize sizeForWidth(int width) const;
    QSize textSize(int width) const;

    mutable Inputs m_inputs;
    // The text's size laid out without a width limit, and its natural width.
    mutable std::optional<std::pair<qreal, QSize>> m_unbroken;
    mutable std::optional<Pieces> m_pieces;
    mutable std::optional<QSize> m_hint;
    mutable std::optional<QSize> m_minimumHint;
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

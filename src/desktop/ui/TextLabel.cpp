#include "desktop/ui/TextLabel.h"

#include "desktop/ui/Faces.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

#include <cmath>

#include <optional>

namespace varrow::ui {

TextLabel::TextLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{}

TextLabel::~TextLabel() = default;

TextLabel::Inputs TextLabel::currentInputs() const
{
    return {text(),        font(),       contentsMargins(),  margin(),
            indent(),      frameWidth(), alignment(),        layoutDirection(),
            textFormat(),  wordWrap(),   buddy() != nullptr, minimumSize(),
            maximumWidth()};
}

void TextLabel::forget() const
{
    m_unbroken.reset();
    m_pieces.reset();
    m_hint.reset();
    m_minimumHint.reset();
    m_heights.fill(Height{});
    m_nextSlot = 0;
}

void TextLabel::follow() const
{
    Inputs inputs = currentInputs();
    if (!(inputs == m_inputs)) {
        m_inputs = std::move(inputs);
        forget();
    }
}

bool TextLabel::laysOutItself() const
{
    // Tabs, mnemonics, rich text and no text at all are measured by QLabel's own path.
    return m_inputs.format == Qt::PlainText && m_inputs.wordWrap && !m_inputs.hasBuddy &&
           !m_inputs.text.isEmpty() && !m_inputs.text.contains(QLatin1Char('\t')) &&
           pixmap().isNull();
}

namespace {

// Lines one leading apart, each placed on a whole pixel, as QFontMetrics::boundingRect(0, 0,
// width, 2000, flags, text) places wrapped text.
class LineStack {
public:
    explicit LineStack(qreal leading)
        : m_leading(leading)
        , m_height(-leading)
    {}
    qreal add(qreal lineHeight)
    {
        m_height = qCeil(m_height + m_leading);
        const qreal top = m_height;
        m_height += lineHeight;
        return top;
    }
    QSize size(qreal widest) const { return QRectF(0, 0, widest, m_height).toAlignedRect().size(); }

private:
    qreal m_leading;
    qreal m_height;
};

} // namespace

// The text cut into the pieces a line may break between: each piece's word, the spaces after it,
// and how far its last glyph reaches past its advance (which counts when a line is filled, not in
// the line's width). Read from the unbroken layout, so that a width is laid out without shaping
// the text again. Only for text in one font, left to right, a glyph per character and plain
// spaces between its words (none before or after them); otherwise nothing.
std::optional<TextLabel::Pieces> TextLabel::piecesOf(const QTextLayout& unbroken,
                                                     const QString& text)
{
    if (unbroken.lineCount() != 1 || text.isEmpty() || text.isRightToLeft() ||
        text.front() == QLatin1Char(' ') || text.back() == QLatin1Char(' ')) {
        return std::nullopt;
    }
    for (const QChar character : text) {
        if ((character.isSpace() && character != QLatin1Char(' ')) ||
            character == QChar::SoftHyphen || character.isSurrogate()) {
            return std::nullopt;
        }
    }
    const QList<QGlyphRun> runs = unbroken.glyphRuns();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : runs) {
        if (run.rawFont() != runs.front().rawFont() || run.isRightToLeft()) {
            return std::nullopt;
        }
        glyphs += run.glyphIndexes().size();
    }
    if (glyphs != text.size()) {
        return std::nullopt;
    }
    const QTextLine line = unbroken.lineAt(0);
    const QFontMetricsF metrics(unbroken.font());
    Pieces pieces;
    pieces.lineHeight = line.height();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    qreal startX = line.cursorToX(0);
    for (qsizetype end = breaks.toNextBoundary(); end > 0; end = breaks.toNextBoundary()) {
        qsizetype wordEnd = end;
        while (wordEnd > start && text.at(wordEnd - 1) == QLatin1Char(' ')) {
            --wordEnd;
        }
        if (wordEnd == start) {
            return std::nullopt;
        }
        const qreal wordEndX = line.cursorToX(int(wordEnd));
        const qreal endX = wordEnd == end ? wordEndX : line.cursorToX(int(end));
        // In the layout's 1/64 pixels, cut toward zero.
        const qreal bearing = std::trunc(metrics.rightBearing(text.at(wordEnd - 1)) * 64) / 64;
        pieces.pieces.push_back({wordEndX - startX, endX - wordEndX, -qMin(bearing, 0.0)});
        start = end;
        startX = endX;
    }
    return pieces;
}

// QTextLayout's word wrap over the pieces: a piece that does not fit (overhang included) starts
// the next line unless it is the line's first; spaces wider than the whole line end it; a line is
// as wide as its words and the spaces between them.
QSize TextLabel::Pieces::sizeAt(qreal width, qreal leading) const
{
    LineStack lines(leading);
    qreal widest = 0;
    qreal lineWidth = 0;
    qreal spaces = 0;
    bool lineStarted = false;
    const auto endLine = [&] {
        widest = qMax(widest, lineWidth);
        lines.add(lineHeight);
        lineWidth = 0;
        spaces = 0;
        lineStarted = false;
    };
    for (const Piece& piece : pieces) {
        if (lineStarted && lineWidth + spaces + piece.word + piece.overhang > width) {
            endLine();
        }
        lineWidth += spaces + piece.word;
        lineStarted = true;
        spaces = piece.spaces;
        if (spaces > width) {
            endLine();
        }
    }
    if (lineStarted) {
        endLine();
    }
    return lines.size(widest);
}

QSize TextLabel::textSize(int width) const
{
    // As QFontMetrics::boundingRect(0, 0, width, 2000, flags, text) measures wrapped text. Every
    // layout shapes the text again, so the text is shaped once, unbroken, and broken into lines
    // from its pieces at each width; text whose pieces cannot be read so is laid out per width.
    QString text = m_inputs.text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const qreal leading = fontMetrics().leading();
    const auto layOut = [&](QTextLayout& layout, qreal lineWidth) {
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        LineStack lines(leading);
        qreal widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, lines.add(line.height())));
            widest = qMax(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return std::pair{widest, lines.size(widest)};
    };
    if (!m_unbroken) {
        QTextLayout layout(text, m_inputs.font);
        m_unbroken = layOut(layout, qreal(1 << 20)); // wider than any screen
        m_pieces = piecesOf(layout, text);
    }
    if (m_pieces) {
        return m_pieces->sizeAt(width, leading);
    }
    if (width >= m_unbroken->first) {
        return m_unbroken->second;
    }
    QTextLayout layout(text, m_inputs.font);
    return layOut(layout, width).second;
}

QSize TextLabel::sizeForWidth(int width) const
{
    // QLabel's rule for a label of text: the text's size at the width left inside the margins,
    // an indent, and without a width a shape near the golden ratio.
    if (m_inputs.minimumSize.width() > 0) {
        width = qMax(width, m_inputs.minimumSize.width());
    }
    const QMargins contents = m_inputs.contents;
    const QFontMetrics metrics = fontMetrics();
    int extraWidth = 2 * m_inputs.margin;
    int extraHeight = extraWidth;
    int indent = m_inputs.indent;
    if (indent < 0 && m_inputs.frameWidth > 0) {
        indent = metrics.horizontalAdvance(QLatin1Char('x')) - m_inputs.margin * 2;
    }
    const Qt::Alignment align = QStyle::visualAlignment(m_inputs.direction, m_inputs.alignment);
    if (indent > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) {
            extraWidth += indent;
        }
        if (align & (Qt::AlignTop | Qt::AlignBottom)) {
            extraHeight += indent;
        }
    }
    const bool tryWidth = width < 0;
    if (tryWidth) {
        width = qMin(metrics.averageCharWidth() * 80, m_inputs.maximumWidth);
    }
    width -= extraWidth + contents.left() + contents.right();
    QSize text = textSize(width);
    if (tryWidth && text.height() < 4 * metrics.lineSpacing() && text.width() > width / 2) {
        text = textSize(width / 2);
    }
    if (tryWidth && text.height() < 2 * metrics.lineSpacing() && text.width() > width / 4) {
        text = textSize(width / 4);
    }
    return (QSize(text.width() + extraWidth, text.height() + extraHeight) +
            QSize(contents.left() + contents.right(), contents.top() + contents.bottom()))
        .expandedTo(m_inputs.minimumSize);
}

QSize TextLabel::sizeHint() const
{
    ensurePolished();
    follow();
    if (!laysOutItself()) {
        return QLabel::sizeHint();
    }
    if (!m_hint) {
        m_hint = sizeForWidth(-1);
    }
    return *m_hint;
}

QSize TextLabel::minimumSizeHint() const
{
    ensurePolished();
    follow();
    if (!laysOutItself()) {
        return QLabel::minimumSizeHint();
    }
    if (!m_minimumHint) {
        // One line of height at most; the width of its longest word.
        const QSize hint = sizeHint();
        QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
        minimum.setHeight(qMin(minimum.height(), hint.height()));
        m_minimumHint = minimum;
    }
    return *m_minimumHint;
}

int TextLabel::heightForWidth(int width) const
{
    follow();
    for (const Height& known : m_heights) {
        if (known.width == width) {
            return known.height;
        }
    }
    const int height =
        laysOutItself() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
    m_heights[m_nextSlot] = {width, height};
    m_nextSlot = (m_nextSlot + 1) % m_heights.size();
    return height;
}

void TextLabel::changeEvent(QEvent* event)
{
    // A new style may measure the same text differently (a new font is among the inputs).
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange: forget(); break;
    default: break;
    }
    QLabel::changeEvent(event);
}

bool TextLabel::event(QEvent* event)
{
    // On another screen the same font may have other metrics.
    if (event->type() == QEvent::ScreenChangeInternal) {
        forget();
    }
    return QLabel::event(event);
}

BadgeLabel::BadgeLabel(const QString& text, const QColor& fill, qreal radius,
                       const QMargins& padding, QWidget* parent)
    : TextLabel(text, parent)
    , m_fill(fill)
    , m_radius(radius)
{
    setContentsMargins(padding);
}

void BadgeLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        paintRoundedFace(&painter, rect(), m_radius, m_fill);
    }
    TextLabel::paintEvent(event);
}

} // namespace varrow::ui

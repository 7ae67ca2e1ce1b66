#pragma once

#include <QCheckBox>

namespace varrow::ui {

// A check box whose text wraps to the width it is given, as a sentence of consent must in a
// narrow window; a plain QCheckBox keeps its text on one line and so sets its window's width.
// The whole area, text included, toggles it.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QRect indicatorRect() const;
    int textLeft() const;
    QRect textRect(int width) const;
};

} // namespace varrow::ui

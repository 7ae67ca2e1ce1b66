#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QVariantAnimation>

#include <functional>

namespace varrow {

// The 28-pixel circular icon button of every Home and page card. The label is its accessible
// name, the help its tooltip. Colours follow the state: disabled, active (a pinned component's
// pin), destructive while hovered, else plain.
class HomeDashboardUtilityControl : public QAbstractButton {
    Q_OBJECT
public:
    HomeDashboardUtilityControl(QString systemImage, QString label, QString help, bool isDisabled,
                                bool isDestructive, bool isActive, std::function<void()> action,
                                QWidget* parent = nullptr);

    const QString& systemImage() const { return m_systemImage; }
    QString label() const { return accessibleName(); }
    QString help() const { return toolTip(); }
    bool isDisabled() const { return !isEnabled(); }
    bool isDestructive() const { return m_isDestructive; }
    bool isActive() const { return m_isActive; }
    bool isHovering() const { return m_isHovering; }

    QColor foregroundColor() const;
    QColor backgroundColor() const;
    QColor ringColor() const;

    static constexpr int symbolSize = 12;

    QSize sizeHint() const override { return {28, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void animatePress(bool pressed);

    QString m_systemImage;
    bool m_isDestructive;
    bool m_isActive;
    bool m_isHovering = false;
    // 1 at rest, 0.91 while pressed; eases between the two.
    qreal m_scale = 1.0;
    QVariantAnimation* m_press;
};

} // namespace varrow

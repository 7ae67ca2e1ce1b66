#include "desktop/ui/Animations.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace varrow::ui {

namespace {

const QString revealName = QStringLiteral("varrowRevealAnimation");

void endReveal(QWidget* widget)
{
    widget->setMaximumHeight(QWIDGETSIZE_MAX);
    widget->setGraphicsEffect(nullptr);
}

} // namespace

void revealFromTop(QWidget* widget, std::chrono::milliseconds duration)
{
    if (auto* running =
            widget->findChild<QParallelAnimationGroup*>(revealName, Qt::FindDirectChildrenOnly)) {
        delete running;
        endReveal(widget);
    }
    const int height = qMax(1, widget->sizeHint().height());
    auto* opacity = new QGraphicsOpacityEffect(widget);
    opacity->setOpacity(0.0);
    widget->setGraphicsEffect(opacity);
    widget->setMaximumHeight(0);

    // A child of the widget, so it ends with the widget if that goes first.
    auto* group = new QParallelAnimationGroup(widget);
    group->setObjectName(revealName);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto* open = new QPropertyAnimation(widget, "maximumHeight", group);
    open->setStartValue(0);
    open->setEndValue(height);
    for (QPropertyAnimation* animation : {fade, open}) {
        animation->setDuration(int(duration.count()));
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    QObject::connect(group, &QAbstractAnimation::finished, group, [widget] { endReveal(widget); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace varrow::ui

#include "desktop/ui/Animations.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace varrow::ui {

namespace {

const QString transitionName = QStringLiteral("varrowTopEdgeTransition");

void endTransition(QWidget* widget)
{
    widget->setMaximumHeight(QWIDGETSIZE_MAX);
    widget->setGraphicsEffect(nullptr);
}

// Fades `widget` between the two opacities while its height runs between nothing and its own,
// so it seems to come from (or go to) its top edge. One transition per widget: a new one replaces
// the running one.
QParallelAnimationGroup* topEdgeTransition(QWidget* widget, bool appearing,
                                           std::chrono::milliseconds duration)
{
    if (auto* running = widget->findChild<QParallelAnimationGroup*>(transitionName,
                                                                    Qt::FindDirectChildrenOnly)) {
        delete running;
        endTransition(widget);
    }
    const int height = appearing ? qMax(1, widget->sizeHint().height()) : widget->height();
    auto* opacity = new QGraphicsOpacityEffect(widget);
    opacity->setOpacity(appearing ? 0.0 : 1.0);
    widget->setGraphicsEffect(opacity);
    widget->setMaximumHeight(appearing ? 0 : height);

    // A child of the widget, so it ends with the widget if that goes first.
    auto* group = new QParallelAnimationGroup(widget);
    group->setObjectName(transitionName);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(appearing ? 0.0 : 1.0);
    fade->setEndValue(appearing ? 1.0 : 0.0);
    auto* size = new QPropertyAnimation(widget, "maximumHeight", group);
    size->setStartValue(appearing ? 0 : height);
    size->setEndValue(appearing ? height : 0);
    for (QPropertyAnimation* animation : {fade, size}) {
        animation->setDuration(int(duration.count()));
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    return group;
}

} // namespace

void revealFromTop(QWidget* widget, std::chrono::milliseconds duration)
{
    QParallelAnimationGroup* group = topEdgeTransition(widget, true, duration);
    QObject::connect(group, &QAbstractAnimation::finished, group,
                     [widget] { endTransition(widget); });
    widget->show();
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void concealToTop(QWidget* widget, std::chrono::milliseconds duration)
{
    if (widget->isHidden()) {
        return;
    }
    QParallelAnimationGroup* group = topEdgeTransition(widget, false, duration);
    QObject::connect(group, &QAbstractAnimation::finished, group, [widget] {
        widget->hide();
        endTransition(widget);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace varrow::ui

/*
 * Tests the reveal and conceal animations on a label inside a shown window. Each case starts one
 * or two animations, then polls with QTRY until they end and checks the label's maximum height,
 * graphics effect, visibility and animation children. A reveal is expected to start at zero height
 * with an effect and to end with no height limit and no effect. A later call on the same widget
 * replaces the animation still running, and a conceal hides the widget only once it has closed.
 * Ten-second durations keep an animation running for the whole check, and 40 ms ones let QTRY see
 * the end.
 */
#include "desktop/ui/Animations.h"

#include <QAbstractAnimation>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace varrow;

namespace {

// A window holding a wrapped text that a reveal opens.
struct RevealFixture {
    RevealFixture()
    {
        // The layout gives the label a real place and width in the window, so the height the
        // reveal opens to comes from layout.
        auto* layout = new QVBoxLayout(&window);
        revealed = new QLabel(QStringLiteral("Details that open downwards"), &window);
        layout->addWidget(revealed);
        // Shown at once, so the label counts as visible before any animation starts and the
        // visibility checks below mean something.
        window.show();
    }

    QWidget window;
    QPointer<QLabel> revealed;
};

} // namespace

class AnimationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRevealOpensFromNothingAndLeavesTheWidgetAsItWas()
    {
        RevealFixture f;
        ui::revealFromTop(f.revealed, std::chrono::milliseconds(40));
        // Right after the call, before any event loop turn, the label must already be collapsed to
        // zero and carry its effect.
        QCOMPARE(f.revealed->maximumHeight(), 0);
        QVERIFY(f.revealed->graphicsEffect());
        QVERIFY(f.revealed->isVisible());
        // QTRY polls the event loop until the 40 ms reveal ends and the height limit is lifted to
        // Qt's maximum.
        QTRY_COMPARE(f.revealed->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(!f.revealed->graphicsEffect());
    }

    void aSecondRevealRestartsTheFirst()
    {
        RevealFixture f;
        ui::revealFromTop(f.revealed, std::chrono::seconds(10));
        ui::revealFromTop(f.revealed, std::chrono::milliseconds(40));
        // Exactly one animation may be left as a direct child: the ten-second one is replaced, not
        // kept running beside the new one.
        QCOMPARE(
            f.revealed->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)
                .size(),
            1);
        // The replacement's 40 ms duration is the one that counts: the height is restored well
        // before ten seconds.
        QTRY_COMPARE(f.revealed->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(!f.revealed->graphicsEffect());
    }

    void aConcealHidesTheWidgetOnceClosedAndARevealCanTakeItBack()
    {
        RevealFixture f;
        ui::concealToTop(f.revealed, std::chrono::milliseconds(40));
        QVERIFY(!f.revealed->isHidden());
        QTRY_VERIFY(f.revealed->isHidden());
        QCOMPARE(f.revealed->maximumHeight(), QWIDGETSIZE_MAX);
        QVERIFY(!f.revealed->graphicsEffect());

        // Opened again while it still closes: it ends shown.
        f.revealed->show();
        ui::concealToTop(f.revealed, std::chrono::seconds(10));
        ui::revealFromTop(f.revealed, std::chrono::milliseconds(40));
        QTRY_VERIFY(!f.revealed->graphicsEffect());
        // Waits past the 40 ms reveal, so an end step of the replaced conceal would have had time
        // to hide the widget or limit its height.
        QTest::qWait(60);
        QVERIFY(!f.revealed->isHidden());
        QCOMPARE(f.revealed->maximumHeight(), QWIDGETSIZE_MAX);
    }

    void aWidgetDeletedWhileItOpensTakesTheAnimationWithIt()
    {
        RevealFixture f;
        ui::revealFromTop(f.revealed, std::chrono::milliseconds(40));
        // Deletes the label through the guarded pointer while its 40 ms reveal runs; the wait
        // below is three times that long.
        delete f.revealed.data();
        QTest::qWait(120);
        // No animation may remain anywhere under the window, so none outlives the widget it
        // animated.
        QVERIFY(f.window.findChildren<QAbstractAnimation*>().isEmpty());
    }
};

QTEST_MAIN(AnimationsTest)
#include "tst_animations.moc"

#include "ShellFixtures.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using varrow::test::shell::SceneFixture;

namespace {

// "name@pixels" for each symbol.
QSet<QString> named(const QList<ui::SymbolSize>& symbols)
{
    QSet<QString> names;
    for (const ui::SymbolSize& symbol : symbols) {
        names.insert(symbol.name + QLatin1Char('@') + QString::number(symbol.size));
    }
    return names;
}

QString listed(const QSet<QString>& names)
{
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted.join(QStringLiteral(", "));
}

} // namespace

// What start-up draws ahead of the first window is what that window draws: each part of the
// window names the symbols it draws, and the lists drawn ahead are made of those names, so the
// two cannot drift apart. A new user's first window, built here with nothing drawn ahead, draws
// every symbol the lists hold and none they leave out.
class FirstScreenSymbolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void theFirstWindowDrawsWhatIsDrawnAhead()
    {
        // Nothing is drawn yet in this process.
        QVERIFY(ui::symbolsDrawnSoFar().isEmpty());
        SceneFixture f;
        // The window alone, without the start that draws ahead.
        f.scene.openMainWindow();
        MainWindow* window = f.scene.mainWindow();
        QSignalSpy shown(window, &MainWindow::firstFrameShown);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(window->devicePixelRatio(), 1.0);

        QList<ui::SymbolSize> ahead = MainWindowFrame::railSymbols();
        for (const QList<ui::SymbolSize>& part : ContentView::firstScreenSymbols()) {
            ahead += part;
        }
        const QSet<QString> drawn = named(ui::symbolsDrawnSoFar());
        const QSet<QString> expected = named(ahead);
        QVERIFY2(QSet<QString>(expected).subtract(drawn).isEmpty(),
                 qPrintable(QStringLiteral("drawn ahead, not drawn: ") +
                            listed(QSet<QString>(expected).subtract(drawn))));
        QVERIFY2(QSet<QString>(drawn).subtract(expected).isEmpty(),
                 qPrintable(QStringLiteral("drawn, not drawn ahead: ") +
                            listed(QSet<QString>(drawn).subtract(expected))));
    }
};

QTEST_MAIN(FirstScreenSymbolsTest)
#include "tst_firstscreensymbols.moc"

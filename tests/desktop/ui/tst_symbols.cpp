/*
 * Checks the symbol drawing of the ui layer against the names the views really use. Names come
 * from a literal list and from the views' own symbol-choosing functions run over every case; they
 * are merged, sorted and deduplicated into one data row per name. Each is expected to exist, draw
 * at the size asked for and come out wholly in the tint. Other cases check that a filled symbol's
 * mark is cut out of its base shape, that drawings made ahead on the thread pool match drawings
 * made here with a fresh SVG renderer, and that an unknown name draws nothing and raises no
 * warning.
 */
#include "desktop/dashboard/ActivityPanel.h"
#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/dashboard/ProtectionOverview.h"
#include "desktop/panels/EmergencyPanelText.h"
#include "desktop/panels/ExecutionPolicyPresetRow.h"
#include "desktop/panels/IncomingApprovalPanel.h"
#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <optional>

using namespace varrow;

namespace {

// Names the views pass straight to the symbol functions.
QStringList namesWrittenInTheViews()
{
    // Only names the views write out literally; names they compute are gathered by
    // namesChosenAtRunTime, and duplicates between the two lists are removed later.
    return {
        QStringLiteral("arrow.clockwise"),
        QStringLiteral("arrow.down"),
        QStringLiteral("arrow.triangle.2.circlepath"),
        QStringLiteral("arrow.triangle.2.circlepath.circle.fill"),
        QStringLiteral("arrow.triangle.branch"),
        QStringLiteral("arrow.up"),
        QStringLiteral("bolt.shield"),
        QStringLiteral("bolt.shield.fill"),
        QStringLiteral("bolt.trianglebadge.exclamationmark.fill"),
        QStringLiteral("checklist"),
        QStringLiteral("checkmark.circle"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("checkmark.seal"),
        QStringLiteral("checkmark.shield"),
        QStringLiteral("checkmark.shield.fill"),
        QStringLiteral("chevron.down"),
        QStringLiteral("chevron.up"),
        QStringLiteral("clock.arrow.circlepath"),
        QStringLiteral("desktopcomputer"),
        QStringLiteral("exclamationmark.circle"),
        QStringLiteral("exclamationmark.shield"),
        QStringLiteral("exclamationmark.shield.fill"),
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("folder.fill"),
        QStringLiteral("hand.raised.fill"),
        QStringLiteral("hand.wave.fill"),
        QStringLiteral("info.circle"),
        QStringLiteral("key.horizontal"),
        QStringLiteral("lock.fill"),
        QStringLiteral("lock.shield"),
        QStringLiteral("pause.circle.fill"),
        QStringLiteral("person.crop.circle.badge.checkmark"),
        QStringLiteral("person.crop.circle.badge.exclamationmark"),
        QStringLiteral("person.fill.checkmark"),
        QStringLiteral("pin"),
        QStringLiteral("pin.fill"),
        QStringLiteral("questionmark.circle"),
        QStringLiteral("scope"),
        QStringLiteral("shield.fill"),
        QStringLiteral("terminal"),
        QStringLiteral("timer"),
        QStringLiteral("trash"),
        QStringLiteral("waveform.path.ecg"),
        QStringLiteral("xmark"),
        QStringLiteral("xmark.shield.fill"),
    };
}

// Names the views work out at run time, taken from the views' own choices over every input.
QStringList namesChosenAtRunTime()
{
    QStringList names;
    // Each loop asks a view's own mapping for every case allCases or allSections yields, so a case
    // added later is checked without changing this list.
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        names << desktopSection::symbolName(section);
    }
    for (const auto destination : allCases<VarrowHomeDashboardDestination>()) {
        names << homeDashboard::sectionSymbol(destination);
    }
    for (const auto preset : allCases<ExecutionPolicyPreset>()) {
        names << panels::ExecutionPolicyPresetRow::symbol(preset);
    }
    for (const auto kind : allCases<ControlRequestKind>()) {
        names << panels::IncomingApprovalPanel::symbol(kind);
    }
    // The onboarding shows three numbered steps.
    using Step = OnboardingProgress::StepStatus;
    // Every step number meets every status, 3 × 4 = 12 calls; repeated names are harmless, as the
    // data slot removes them.
    for (int number = 1; number <= 3; ++number) {
        for (const Step status : {Step::complete, Step::current, Step::upcoming, Step::optional}) {
            names << OnboardingProgress::stepSymbol(number, status);
        }
    }
    using State = protectionOverview::LocalServicesPresentationState;
    for (const State state :
         {State::onDuty, State::startingUp, State::startsDuringSetup, State::needsAttention}) {
        names << protectionOverview::header(state).systemImage;
    }
    // Fixed string inputs: only these states and capabilities are covered, not every string the
    // functions could be given.
    for (const char* state : {"succeeded", "failed", "cancelled", "expired", "running"}) {
        names << invocationStateIcon(QString::fromLatin1(state));
    }
    for (const char* capability :
         {"file.write", "process.kill", "network.block", "shell.command", "service.restart"}) {
        names << panels::emergencyCapabilityIcon(QString::fromLatin1(capability));
    }
    return names;
}

// Whether the image has fully opaque pixels, all of them in `tint`.
bool drawnInTint(const QImage& image, const QColor& tint)
{
    // `drawn` keeps a blank image from passing: with no opaque pixel at all the result is false,
    // even though no pixel had a wrong colour.
    bool drawn = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Only fully opaque pixels are compared, so antialiased edges with partial alpha may
            // have any colour.
            if (pixel.alpha() == 255) {
                // rgb() leaves out alpha, so only the colour of the opaque pixel is compared with
                // the tint.
                if (pixel.rgb() != tint.rgb()) {
                    return false;
                }
                drawn = true;
            }
        }
    }
    return drawn;
}

} // namespace

// The drawing at `path`, `pixels` square, in `tint` if one is given: drawn here, apart from the
// program's caches.
QImage drawnDirectly(const QString& path, int pixels, const std::optional<QColor>& tint = {})
{
    // A fresh renderer and image on each call, so this reference shares nothing with the program's
    // symbol caches.
    QSvgRenderer renderer(path);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Cleared first, since a new QImage's pixels are undefined.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    if (tint) {
        // SourceIn keeps each pixel's alpha from the drawing and takes its colour from the tint,
        // so the result is the drawing's silhouette in one colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *tint);
    }
    return image;
}

class SymbolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applied once before all cases, so every drawing here uses the program's theme.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void everySymbolTheViewsUseIsDrawn_data()
    {
        QTest::addColumn<QString>("name");
        QStringList names = namesWrittenInTheViews() + namesChosenAtRunTime();
        std::sort(names.begin(), names.end());
        // std::unique only drops adjacent repeats, so sorting first is what makes each name appear
        // once and each row tag unique.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const QString& name : std::as_const(names)) {
            // An empty name from a mapping gets a readable row tag instead of an empty one, and is
            // still checked.
            QTest::newRow(qPrintable(name.isEmpty() ? QStringLiteral("(empty name)") : name))
                << name;
        }
    }

    void everySymbolTheViewsUseIsDrawn()
    {
        QFETCH(QString, name);
        // A broken drawing makes the renderer complain.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // The name must be known before it is drawn, so a missing SVG fails here rather than as a
        // null pixmap.
        QVERIFY(ui::hasSymbol(name));
        const QPixmap pixmap = ui::symbolPixmap(name, ui::colors::green(), 18);
        QVERIFY(!pixmap.isNull());
        // Compared in device-independent pixels, so the check holds at any screen pixel ratio.
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(18, 18));
        // The whole drawing, not just one point, must be in the green asked for.
        QVERIFY(drawnInTint(pixmap.toImage(), ui::colors::green()));
    }

    // A filled symbol's mark is cut out of its shape: that much of the plain shape shows through.
    void markIsCutOutOfTheFilledShape_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plain");
        const QString shield = QStringLiteral("shield.fill");
        const QString disc = QStringLiteral("circle.fill");
        for (const char* name : {"checkmark.shield.fill", "exclamationmark.shield.fill",
                                 "xmark.shield.fill", "bolt.shield.fill"}) {
            // Each shield mark is measured against the plain filled shield, each circle mark
            // against the filled disc.
            QTest::newRow(name) << QString::fromLatin1(name) << shield;
        }
        for (const char* name :
             {"checkmark.circle.fill", "minus.circle.fill", "pause.circle.fill", "1.circle.fill",
              "2.circle.fill", "3.circle.fill", "arrow.triangle.2.circlepath.circle.fill"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << disc;
        }
    }

    void markIsCutOutOfTheFilledShape()
    {
        QFETCH(QString, name);
        QFETCH(QString, plain);
        // Drawn at 48 pixels so the mark covers enough pixels for the share below to be stable.
        const QImage marked = ui::symbolPixmap(name, ui::colors::green(), 48).toImage();
        const QImage shape = ui::symbolPixmap(plain, ui::colors::green(), 48).toImage();
        QCOMPARE(marked.size(), shape.size());
        int shapePixels = 0;
        int cutOut = 0;
        for (int y = 0; y < shape.height(); ++y) {
            for (int x = 0; x < shape.width(); ++x) {
                // Counts the pixels fully inside the plain shape, and of those the ones fully
                // transparent in the marked symbol.
                if (shape.pixelColor(x, y).alpha() == 255) {
                    ++shapePixels;
                    cutOut += marked.pixelColor(x, y).alpha() == 0 ? 1 : 0;
                }
            }
        }
        // At least 3% of the shape must be cut out: with 3,000 shape pixels, 90 cut out passes and
        // 89 fails.
        QVERIFY2(
            cutOut * 100 >= shapePixels * 3,
            qPrintable(QStringLiteral("%1 of %2 pixels cut out").arg(cutOut).arg(shapePixels)));
    }

    // Drawn on the pool while this thread asks for the same drawings: every one comes out as
    // drawn here, however the two meet, and an unknown name in the list is passed over.
    void drawingsMadeAheadAreTheDrawingsMadeHere()
    {
        ui::ensureResources();
        const QStringList names = {QStringLiteral("house"), QStringLiteral("no.such.symbol"),
                                   QStringLiteral("checklist"), QStringLiteral("note.text"),
                                   QStringLiteral("shield.lefthalf.filled")};
        // Sizes nothing else here draws, so no drawing is in a cache before; each name at two
        // sizes in one list, as a window asks for them.
        const QList<int> sizes = {23, 19};
        // 41 is also a size nothing else draws, so the brand image is not cached before either.
        constexpr int brandSize = 41;
        QList<ui::SymbolSize> ahead;
        for (const QString& name : names) {
            for (const int size : sizes) {
                ahead.append({name, size});
            }
        }
        // The drawing runs on the global thread pool, so the first round below may meet it still
        // under way.
        ui::drawAhead(ahead, brandSize);
        const QColor tint = ui::colors::green();
        // Two rounds: the first may race drawings in progress, the second runs after waitForDone
        // and reads them all finished from the cache.
        for (int round = 0; round < 2; ++round) {
            for (const auto& [name, size] : ahead) {
                const QImage drawn = ui::symbolPixmap(name, tint, size).toImage();
                if (!ui::hasSymbol(name)) {
                    // The unknown name must give a null image in both rounds, never a cached blank
                    // one.
                    QVERIFY(drawn.isNull());
                    continue;
                }
                // Converted first, since the pixmap's image may come in another format than the
                // reference's premultiplied ARGB32.
                QCOMPARE(
                    drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                    drawnDirectly(QStringLiteral(":/varrow/symbols/%1.svg").arg(name), size, tint));
            }
            QCOMPARE(ui::brandImage(brandSize),
                     drawnDirectly(QStringLiteral(":/varrow/VarrowMark.svg"), brandSize));
            // Waits for the pool only after the first round, so that round checks the race and the
            // second the finished cache.
            QThreadPool::globalInstance()->waitForDone();
        }
    }

    void unknownSymbolDrawsNothingQuietly()
    {
        // Any warning at all fails the case, so asking for an unknown name must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString unknown = QStringLiteral("no.such.symbol");
        QVERIFY(!ui::hasSymbol(unknown));
        // Asked twice: a repeated request must be null and quiet as well as the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(ui::symbolPixmap(unknown, ui::colors::green(), 18).isNull());
        }
        QVERIFY(ui::symbolIcon(unknown, ui::colors::green(), 18).isNull());
        // The same size and place in another colour is drawn anew, not taken from the cache.
        const QString known = QStringLiteral("checkmark");
        // Green and then red at the same size and name: each must be drawn wholly in its own
        // colour.
        QVERIFY(drawnInTint(ui::symbolPixmap(known, ui::colors::green(), 18).toImage(),
                            ui::colors::green()));
        QVERIFY(drawnInTint(ui::symbolPixmap(known, ui::colors::red(), 18).toImage(),
                            ui::colors::red()));
    }
};

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"

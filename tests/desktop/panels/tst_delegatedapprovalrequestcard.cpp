/*
 * Tests DelegatedApprovalRequestCard. Each card is built from a fixed RequestedDelegatedApproval,
 * an expiry time, an initial expanded flag and an injected clock. Tests read rows through
 * detailValue and details(), other labels by object name, and the header through QAccessible. They
 * cover row order and values, the optional capability row, verification codes shortened on screen
 * while accessible names keep the full code, action titles, lifetime wording, and a countdown
 * driven by moving the test clock. They also cover the header, where a click only emits a request
 * and the test, acting as owner, applies the new state.
 */
#include "desktop/panels/DelegatedApprovalRequestCard.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace varrow;
using panels::DelegatedApprovalRequestCard;

namespace {

// A fixed instant keeps the expiry and countdown strings the same on every run.
const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);

// requestDigest is 12 + 44 + 8 = 64 characters. Its distinct first 12 and last 8 show which parts
// survive shortening. The approver ID contains the word "approver" so leaks can be detected.
// capabilityID is left unset, so no Capability row appears by default.
RequestedDelegatedApproval binding()
{
    RequestedDelegatedApproval result;
    result.targetDeviceID = QStringLiteral("varrow-macos-target");
    result.approverDeviceID = QStringLiteral("varrow-macos-approver-never-shown");
    result.action = QStringLiteral("remote_capability");
    result.subjectID = QStringLiteral("capability.run-7");
    result.requestDigest =
        QStringLiteral("0123456789ab") + QString(44, QLatin1Char('c')) + QStringLiteral("deadbeef");
    result.parametersDigest = QString(64, QLatin1Char('f'));
    result.approvalTTLSeconds = 300;
    return result;
}

// Returns an empty string when no accessible interface exists, so a missing interface fails the
// comparison instead of crashing.
QString accessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(kind) : QString();
}

// The "<no row>" sentinel turns a missing row into a readable comparison failure instead of a null
// dereference.
QString valueOf(const DelegatedApprovalRequestCard& card, const QString& title)
{
    QLabel* label = card.detailValue(title);
    return label ? label->text() : QStringLiteral("<no row>");
}

} // namespace

class DelegatedApprovalRequestCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The application theme is applied once before any test, so fonts such as the monospaced
    // caption match the running app.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void detailRowsInOrder();
    void capabilityRowOnlyWhenPresent();
    void verificationCodesAreShortenedForTheEyeOnly();
    void shortenedFromTwentyOneCharacters_data();
    void shortenedFromTwentyOneCharacters();
    void actionTitles_data();
    void actionTitles();
    void lifetimeText_data();
    void lifetimeText();
    void expiryRowCountsDown();
    void headerAsksTheOwnerToFlip();

private:
    // The card's clock reads this member through `this` on every call. Tests move time by
    // assigning m_now after the card exists.
    QDateTime m_now = now;
    // The returned lambda captures `this`, so it must not be used after the test object is gone.
    // Here every card is a local that dies first.
    DelegatedApprovalRequestCard::Clock clock()
    {
        return [this] { return m_now; };
    }
};

void DelegatedApprovalRequestCardTest::detailRowsInOrder()
{
    // The expiry is set 150 seconds after the clock's time.
    DelegatedApprovalRequestCard card(binding(), now.addSecs(150), true, clock());
    QStringList titles;
    // Row titles are object names of the form "detail: <title>", and mid(8) strips the 8-character
    // prefix. Order is the order findChildren returns the labels.
    for (QLabel* label : card.details()->findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QStringLiteral("detail: "))) {
            titles << label->objectName().mid(8);
        }
    }
    QCOMPARE(titles,
             QStringList({"Action", "Target device", "Request subject", "Request verification code",
                          "Details verification code", "After approval", "This request"}));
    QCOMPARE(valueOf(card, QStringLiteral("Action")),
             QStringLiteral("Use one approved remote capability"));
    QCOMPARE(valueOf(card, QStringLiteral("Target device")), QStringLiteral("varrow-macos-target"));
    QCOMPARE(valueOf(card, QStringLiteral("Request subject")), QStringLiteral("capability.run-7"));
    // The binding's 300-second TTL reads as "5 minutes".
    QCOMPARE(valueOf(card, QStringLiteral("After approval")),
             QStringLiteral("May be used once within 5 minutes."));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("notice"))->text(),
             QStringLiteral("This does not give general remote access or run anything now. The "
                            "target device must verify this one-use authorization before it can "
                            "run the named check."));
    // Code values are selectable; plain ones are not code.
    QVERIFY(card.detailValue(QStringLiteral("Target device"))->textInteractionFlags() &
            Qt::TextSelectableByMouse);
    QCOMPARE(card.detailValue(QStringLiteral("Target device"))->accessibleName(),
             QStringLiteral("Target device: varrow-macos-target"));
    // The approver is never shown.
    for (QLabel* label : card.findChildren<QLabel*>()) {
        QVERIFY(!label->text().contains(QStringLiteral("approver")));
        QVERIFY(!label->accessibleName().contains(QStringLiteral("approver")));
    }
}

void DelegatedApprovalRequestCardTest::capabilityRowOnlyWhenPresent()
{
    RequestedDelegatedApproval withCapability = binding();
    // A long capability ID is shown whole and in the monospaced caption font; the test compares
    // fixedPitch against ui::monospacedFont.
    withCapability.capabilityID = QStringLiteral("macos_security_posture_with_a_long_name_kept");
    DelegatedApprovalRequestCard card(withCapability, now, true, clock());
    QCOMPARE(valueOf(card, QStringLiteral("Capability")),
             QStringLiteral("macos_security_posture_with_a_long_name_kept"));
    QCOMPARE(card.detailValue(QStringLiteral("Capability"))->font().fixedPitch(),
             ui::monospacedFont(ui::TextStyle::caption).fixedPitch());

    DelegatedApprovalRequestCard without(binding(), now, true, clock());
    // With no capabilityID the row is absent altogether: detailValue returns null.
    QVERIFY(!without.detailValue(QStringLiteral("Capability")));
}

void DelegatedApprovalRequestCardTest::verificationCodesAreShortenedForTheEyeOnly()
{
    const RequestedDelegatedApproval request = binding();
    DelegatedApprovalRequestCard card(request, now, true, clock());
    QLabel* code = card.detailValue(QStringLiteral("Request verification code"));
    // 64 characters become the first 12 ("0123456789ab"), an ellipsis (U+2026), then the last 8
    // ("deadbeef"). The 44 'c's are dropped from view only.
    QCOMPARE(code->text(), QStringLiteral("0123456789ab\u2026deadbeef"));
    QCOMPARE(code->accessibleName(),
             QStringLiteral("Request verification code: ") + request.requestDigest);
    // The all-'f' 64-character digest shortens the same way: 12 f, ellipsis, 8 f.
    QCOMPARE(valueOf(card, QStringLiteral("Details verification code")),
             QString(12, QLatin1Char('f')) + QChar(0x2026) + QString(8, QLatin1Char('f')));
    QCOMPARE(card.detailValue(QStringLiteral("Details verification code"))->accessibleName(),
             QStringLiteral("Details verification code: ") + request.parametersDigest);
}

void DelegatedApprovalRequestCardTest::shortenedFromTwentyOneCharacters_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    // At 20 characters the code is shown whole. At 21 it becomes 12 + ellipsis + 8, so only 'm'
    // disappears. Empty stays empty.
    QTest::newRow("20") << "abcdefghijklmnopqrst"
                        << "abcdefghijklmnopqrst";
    QTest::newRow("21") << "abcdefghijklmnopqrstu" << QStringLiteral("abcdefghijkl\u2026nopqrstu");
    QTest::newRow("empty") << ""
                           << "";
}

void DelegatedApprovalRequestCardTest::shortenedFromTwentyOneCharacters()
{
    QFETCH(QString, code);
    QFETCH(QString, shown);
    RequestedDelegatedApproval request = binding();
    request.parametersDigest = code;
    DelegatedApprovalRequestCard card(request, now, true, clock());
    QCOMPARE(valueOf(card, QStringLiteral("Details verification code")), shown);
}

void DelegatedApprovalRequestCardTest::actionTitles_data()
{
    // Only these three exact action strings get their own title; anything else reads "Remote
    // action".
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::newRow("session") << "remote_session"
                             << "Start one remote Varrow session";
    QTest::newRow("capability") << "remote_capability"
                                << "Use one approved remote capability";
    QTest::newRow("deployment") << "remote_deployment"
                                << "Use one approved remote deployment lease";
    QTest::newRow("other") << "remote_shell"
                           << "Remote action";
    // "Remote_Session" differs from "remote_session" only in case and still falls to "Remote
    // action", so matching is case-sensitive.
    QTest::newRow("other case") << "Remote_Session"
                                << "Remote action";
}

void DelegatedApprovalRequestCardTest::actionTitles()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    RequestedDelegatedApproval request = binding();
    request.action = action;
    DelegatedApprovalRequestCard card(request, now, true, clock());
    QCOMPARE(valueOf(card, QStringLiteral("Action")), title);
}

void DelegatedApprovalRequestCardTest::lifetimeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("60") << qint64(60) << "May be used once within 1 minute.";
    // Units are singular at 1: 90 seconds reads "1 minute, 30 seconds", and 3600 reads "1 hour".
    QTest::newRow("90") << qint64(90) << "May be used once within 1 minute, 30 seconds.";
    QTest::newRow("900") << qint64(900) << "May be used once within 15 minutes.";
    QTest::newRow("3600") << qint64(3600) << "May be used once within 1 hour.";
}

void DelegatedApprovalRequestCardTest::lifetimeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    RequestedDelegatedApproval request = binding();
    request.approvalTTLSeconds = seconds;
    DelegatedApprovalRequestCard card(request, now, true, clock());
    QCOMPARE(valueOf(card, QStringLiteral("After approval")), text);
}

void DelegatedApprovalRequestCardTest::expiryRowCountsDown()
{
    // Expiry is 150 s ahead, which shows as 2:30.
    const QDateTime expiresAt = now.addSecs(150);
    DelegatedApprovalRequestCard card(binding(), expiresAt, true, clock());
    const QString prefix =
        QStringLiteral("Expires at ") + ui::format::abbreviatedDateTime(expiresAt);
    QCOMPARE(valueOf(card, QStringLiteral("This request")),
             prefix + QStringLiteral(" (2:30 remaining)."));
    // Moving the clock to 200 s puts it 50 s past expiry; the text stops at 0:00 rather than going
    // negative. QTRY_COMPARE keeps processing events until the card refreshes its own text.
    m_now = now.addSecs(200);
    QTRY_COMPARE(valueOf(card, QStringLiteral("This request")),
                 prefix + QStringLiteral(" (0:00 remaining)."));
}

// Checks the header's accessible name, its value (Expanded or Collapsed) and its help text.
void DelegatedApprovalRequestCardTest::headerAsksTheOwnerToFlip()
{
    DelegatedApprovalRequestCard card(binding(), now, true, clock());
    QAbstractButton* header = card.headerButton();
    QCOMPARE(accessibleText(header, QAccessible::Name), QStringLiteral("Remote approval details"));
    QCOMPARE(accessibleText(header, QAccessible::Value), QStringLiteral("Expanded"));
    QCOMPARE(accessibleText(header, QAccessible::Help),
             QStringLiteral("Shows the exact target, action, verification codes, and expiry "
                            "before you approve."));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("headerDetail"))->text(),
             QStringLiteral("This approval is bound to the details below."));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("headerAction"))->text(),
             QStringLiteral("Hide"));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("chevron"))->property("symbol").toString(),
             QStringLiteral("chevron.up"));

    // The state belongs to the owner: a click asks, the owner answers.
    QSignalSpy toggled(&card, &DelegatedApprovalRequestCard::expandedToggled);
    // A click emits the requested new state (false here) but leaves the card expanded until the
    // owner calls setExpanded.
    header->click();
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toBool(), false);
    QVERIFY(card.isExpanded());
    card.setExpanded(false);
    // QTRY_VERIFY allows the details to be hidden some time after setExpanded returns, not
    // necessarily within the call.
    QTRY_VERIFY(card.details()->isHidden());
    QCOMPARE(accessibleText(header, QAccessible::Value), QStringLiteral("Collapsed"));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("headerDetail"))->text(),
             QStringLiteral("Review the target, action, verification codes, and expiry."));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("headerAction"))->text(),
             QStringLiteral("Review"));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("chevron"))->property("symbol").toString(),
             QStringLiteral("chevron.down"));
    // From collapsed, a click asks for true.
    header->click();
    QCOMPARE(toggled.at(1).at(0).toBool(), true);

    // A card built collapsed starts collapsed.
    DelegatedApprovalRequestCard collapsed(binding(), now, false, clock());
    QVERIFY(collapsed.details()->isHidden());
}

// QTEST_MAIN creates the QApplication that widget tests require.
QTEST_MAIN(DelegatedApprovalRequestCardTest)
#include "tst_delegatedapprovalrequestcard.moc"

/*
 * Builds the Activity card from the app model. refresh() updates the summary symbol and sentence,
 * then hands the capped lists of events, authorities and invocations to KeyedRows, which keep one
 * ActivityRow per key. It also recreates the coverage and truncation notes when their text
 * changes, and starts or stops a 30-second timer. A CoalescedRefresh calls refresh() after the
 * model's changed signal, and the timer calls refreshDates(), which rewrites only the
 * relative-date labels of existing rows.
 */
#include "desktop/dashboard/ActivityPanel.h"

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Formatters.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow {

namespace {

namespace colors = ui::colors;

// The summary's symbol while the local services run, and while they do not.
const QString runningSymbol = QStringLiteral("waveform.path.ecg");
// symbolsDrawn() reports this symbol, because the constructor draws the summary with it before the
// first refresh.
const QString idleSymbol = QStringLiteral("info.circle");

// The platform's capitalisation: words are separated by white space only.
QString capitalized(const QString& text)
{
    // Only white space starts a word, so "in_progress now" becomes "In_progress Now" and
    // "CANCELLED" becomes "Cancelled".
    QString result = text;
    bool startOfWord = true;
    for (QChar& ch : result) {
        if (ch.isSpace()) {
            startOfWord = true;
            continue;
        }
        ch = startOfWord ? ch.toUpper() : ch.toLower();
        startOfWord = false;
    }
    return result;
}

QString receiptPrefix(const QString& digest)
{
    // The result is the first 12 characters plus one trailing mark; a digest shorter than 12
    // characters is kept whole before the mark.
    return digest.left(12) + QChar(0x2026);
}

QFrame* divider()
{
    // Each call makes a new frame, owned by whichever layout or widget it is added to.
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("activityPanel.divider"));
    return line;
}

QLabel* selectable(QLabel* label)
{
    // The text becomes selectable by both mouse and keyboard, so receipt and device text can be
    // copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// One row under a divider: the state symbol, the text lines, a flexible space and the relative
// date, which moves on with the clock.
class ActivityRow : public QWidget {
public:
    // The row keeps its date so refreshDate can reformat it later against a newer time.
    ActivityRow(const QString& name, const QString& symbol, const QColor& color,
                const QList<QWidget*>& lines, const QDateTime& date, const QDateTime& now)
        : m_date(date)
    {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(divider());
        auto* layout = new QHBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        column->addLayout(layout);
        // Top alignment keeps the symbol level with the first text line when the row wraps to
        // several lines.
        layout->addWidget(new ui::SymbolView(symbol, color, 15, this), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        for (auto* line : lines) {
            texts->addWidget(line);
        }
        // Stretch 1 gives the text column all spare width, which pushes the date label to the
        // right edge.
        layout->addLayout(texts, 1);
        m_when = ui::makeLabel(ui::format::relativeDate(date, now), ui::TextStyle::caption,
                               colors::secondary(), ui::Wrap::singleLine, this);
        m_when->setObjectName(QStringLiteral("activityPanel.date"));
        layout->addWidget(m_when, 0, Qt::AlignTop);
    }

    void refreshDate(const QDateTime& now)
    {
        // The label is set only when the text differs, so a tick that changes nothing leaves it
        // untouched.
        const QString text = ui::format::relativeDate(m_date, now);
        if (m_when->text() != text) {
            m_when->setText(text);
        }
    }

private:
    QDateTime m_date;
    // The label is owned by the row through its parent, so it lives as long as the row.
    QLabel* m_when;
};

QLabel* firstLine(const QString& text)
{
    // Every row's first line uses callout at medium weight under one object name.
    auto* label = ui::makeLabel(text, ui::font(ui::TextStyle::callout, QFont::Medium));
    label->setObjectName(QStringLiteral("activityPanel.firstLine"));
    return label;
}

// An event needing attention gets an orange warning symbol, and any other event gets a green
// shield. The third line joins outcome, source and device ID in a monospaced, selectable label.
QWidget* eventRow(const SecurityEvent& event, const QDateTime& now)
{
    auto* summaryLine = ui::makeLabel(event.summary, ui::TextStyle::caption, colors::secondary());
    auto* detailLine = selectable(
        ui::makeLabel(ui::format::capitalizedWords(event.outcome) + QStringLiteral(" \u2022 ") +
                          ui::format::capitalizedWords(event.source) + QStringLiteral(" \u2022 ") +
                          event.deviceID,
                      ui::monospacedFont(ui::TextStyle::caption2), colors::secondary()));
    detailLine->setObjectName(QStringLiteral("activityPanel.eventDetail"));
    auto* row =
        new ActivityRow(QStringLiteral("activityPanel.event"),
                        event.needsAttention ? QStringLiteral("exclamationmark.triangle.fill")
                                             : QStringLiteral("checkmark.shield"),
                        event.needsAttention ? colors::orange() : colors::green(),
                        {firstLine(event.title), summaryLine, detailLine}, event.occurredAt, now);
    // The row's accessible name is the event title alone.
    row->setAccessibleName(event.title);
    return row;
}

QWidget* authorityRow(const EmergencyAuthority& authority, const QDateTime& now)
{
    // An active authority gets an orange bolt; any other state gets a secondary-coloured seal.
    // Autonomous containment is labelled "Emergency response" and every other mode "Incident
    // response".
    const bool active = authority.state == EmergencyAuthorityState::active;
    const QString kind = authority.mode == EmergencyAccessMode::autonomousContainment
                             ? QStringLiteral("Emergency response")
                             : QStringLiteral("Incident response");
    auto* detail = selectable(
        ui::makeLabel(varrow::title(authority.mode) + QStringLiteral(" \u2022 receipt ") +
                          receiptPrefix(authority.receiptDigest),
                      ui::monospacedFont(ui::TextStyle::caption), colors::secondary()));
    detail->setObjectName(QStringLiteral("activityPanel.authorityDetail"));
    return new ActivityRow(QStringLiteral("activityPanel.authority"),
                           active ? QStringLiteral("bolt.shield.fill")
                                  : QStringLiteral("checkmark.seal"),
                           active ? colors::orange() : colors::secondary(),
                           {firstLine(kind + QLatin1Char(' ') +
                                      ui::format::wordsFromUnderscores(rawValue(authority.state))),
                            detail},
                           authority.issuedAt, now);
}

QWidget* invocationRow(const EmergencyInvocation& invocation, const QDateTime& now)
{
    // A receipt is shown whenever one exists. Otherwise "in progress" is added only for a
    // non-terminal state, so a failed invocation without a receipt shows just "Failed".
    QString second = capitalized(invocation.state);
    if (invocation.receiptDigest) {
        second += QStringLiteral(" \u2022 receipt ") + receiptPrefix(*invocation.receiptDigest);
    } else if (!invocation.isTerminal()) {
        second += QStringLiteral(" \u2022 in progress");
    }
    auto* detail = selectable(ui::makeLabel(second, ui::TextStyle::caption, colors::secondary()));
    detail->setObjectName(QStringLiteral("activityPanel.invocationDetail"));
    return new ActivityRow(QStringLiteral("activityPanel.invocation"),
                           invocationStateIcon(invocation.state),
                           invocationStateColor(invocation.state),
                           {firstLine(emergencyCapabilityName(invocation.capabilityID)), detail},
                           invocation.completedAt.value_or(invocation.createdAt), now);
}

ui::RowsLayout* sectionLayout()
{
    return new ui::RowsLayout(12);
}

} // namespace

// Comparison is exact and case-sensitive, so "Succeeded" or any unknown state falls through to the
// in-progress clock symbol.
QString invocationStateIcon(const QString& state)
{
    if (state == QLatin1String("succeeded")) {
        return QStringLiteral("checkmark.circle.fill");
    }
    if (state == QLatin1String("failed")) {
        return QStringLiteral("xmark.octagon.fill");
    }
    if (state == QLatin1String("cancelled") || state == QLatin1String("expired")) {
        return QStringLiteral("minus.circle.fill");
    }
    return QStringLiteral("clock.arrow.circlepath");
}

// The grouping matches invocationStateIcon, and any unmatched state is shown in orange.
QColor invocationStateColor(const QString& state)
{
    if (state == QLatin1String("succeeded")) {
        return colors::green();
    }
    if (state == QLatin1String("failed")) {
        return colors::red();
    }
    if (state == QLatin1String("cancelled") || state == QLatin1String("expired")) {
        return colors::secondary();
    }
    return colors::orange();
}

QString emergencyCapabilityName(const QString& capabilityID)
{
    QString spaced = capabilityID;
    // Dots are replaced first, then underscores. Splitting with SkipEmptyParts collapses runs, so
    // "host.isolate__now" gives "Host Isolate Now".
    spaced.replace(QLatin1Char('.'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) {
        // Each word is non-empty, so left(1) always takes one letter; the rest of the word is
        // lowercased.
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

ActivityPanel::ActivityPanel(VarrowAppModel& model, Clock now, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_eventLayout(sectionLayout())
    , m_notes(new QVBoxLayout)
    , m_authorityLayout(sectionLayout())
    , m_invocationLayout(sectionLayout())
    , m_events(
          m_eventLayout, [](const SecurityEvent& event) { return event.eventID; },
          [this](const SecurityEvent& event) { return eventRow(event, m_now()); })
    , m_authorities(
          m_authorityLayout, [](const EmergencyAuthority& authority) { return authority.id(); },
          [this](const EmergencyAuthority& authority) { return authorityRow(authority, m_now()); })
    , m_invocations(
          m_invocationLayout, [](const EmergencyInvocation& invocation) { return invocation.id(); },
          [this](const EmergencyInvocation& invocation) {
              return invocationRow(invocation, m_now());
          })
{
    setObjectName(QStringLiteral("activityPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // The card takes all available width but only the height its content needs.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* title = ui::makeLabel(QStringLiteral("Activity"), ui::TextStyle::headline);
    title->setObjectName(QStringLiteral("activityPanel.title"));
    layout->addWidget(title);

    auto* summaryRow = new QWidget;
    auto* summaryLayout = new QHBoxLayout(summaryRow);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(10);
    // The symbol starts idle, and refresh() switches it once the services are seen running.
    m_summarySymbol =
        new ui::SymbolView(idleSymbol, colors::secondary(), summarySymbolSize, summaryRow);
    summaryLayout->addWidget(m_summarySymbol, 0, Qt::AlignTop);
    m_summary = ui::makeLabel(QString(), ui::TextStyle::callout);
    m_summary->setObjectName(QStringLiteral("activityPanel.summary"));
    summaryLayout->addWidget(m_summary, 1);
    layout->addWidget(summaryRow);

    m_notes->setSpacing(12);
    // Top to bottom the card shows events, notes, authorities, then invocations.
    layout->addLayout(m_eventLayout);
    layout->addLayout(m_notes);
    layout->addLayout(m_authorityLayout);
    layout->addLayout(m_invocationLayout);

    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&model, &VarrowAppModel::changed);
    // Relative dates move on by themselves; only their texts change. Without a dated row there is
    // nothing to move, and the program is left asleep.
    m_dateTicker = new QTimer(this);
    m_dateTicker->setObjectName(QStringLiteral("activityPanel.dateTicker"));
    // The ticker is created stopped; refresh() starts it only while a dated row exists.
    m_dateTicker->setInterval(30'000);
    connect(m_dateTicker, &QTimer::timeout, this, &ActivityPanel::refreshDates);
    // The first refresh fills every section and decides whether the ticker runs.
    refresh();
}

ActivityPanel::~ActivityPanel() = default;

QList<ui::SymbolSize> ActivityPanel::symbolsDrawn()
{
    // Only the idle summary symbol at the summary size is listed.
    return {{idleSymbol, summarySymbolSize}};
}

// Checks are made in order. A missing runtime while not running comes first, then signed out while
// not running, then no activity projection, which falls back to the model's message or else the
// health message. Last comes the event count.
QString ActivityPanel::activitySummary(const VarrowAppModel& model)
{
    const RunnerHealth& health = model.runnerSupervisor().health();
    if (!model.hasRunnerRuntime() && !health.isRunning()) {
        return QStringLiteral("Local protection is not installed with this copy of Varrow, so "
                              "there is no local activity to show.");
    }
    if (model.lifecycle().kind() == LifecycleState::Kind::signedOut && !health.isRunning()) {
        return model.monitoringEnabled()
                   ? QStringLiteral(
                         "Selected background checks and local tools will start during setup.")
                   : QStringLiteral("Local tools will start during setup. Background monitoring is "
                                    "not selected.");
    }
    const auto& activity = model.securityActivity();
    if (!activity) {
        return model.message().value_or(health.activityMessage());
    }
    const auto count = activity->events.size();
    if (count >= 1) {
        // The count covers every event in the projection, not only the maximumEvents shown. For
        // example, 1 gives "event." and 3 gives "events."
        return QStringLiteral("Showing %1 recent monitoring and security-job event%2.")
            .arg(count)
            .arg(count == 1 ? QString() : QStringLiteral("s"));
    }
    return QStringLiteral(
        "No monitoring or security-job events are available yet. Coverage is still expanding.");
}

void ActivityPanel::refresh()
{
    const bool running = m_model.runnerSupervisor().health().isRunning();
    // The summary symbol is green while the runner reports running and secondary otherwise.
    m_summarySymbol->setSymbol(running ? runningSymbol : idleSymbol,
                               running ? colors::green() : colors::secondary());
    // The summary is set only on change, like the row dates.
    if (const QString summary = activitySummary(m_model); m_summary->text() != summary) {
        m_summary->setText(summary);
    }
    const auto& activity = m_model.securityActivity();
    // mid(0, n) returns a shorter list whole. With no projection an empty list is passed, which
    // clears every event row.
    m_events.show(activity ? activity->events.mid(0, maximumEvents) : QList<SecurityEvent>());
    // The projection is passed as a pointer, or null when the model has none.
    refreshNotes(activity ? &*activity : nullptr);
    m_authorities.show(m_model.emergencyAuthorities().mid(0, maximumAuthorities));
    m_invocations.show(m_model.emergencyInvocations().mid(0, maximumInvocations));
    // Each shown row carries a date, so the ticker should run exactly when any of the three lists
    // is non-empty.
    const bool dated = (activity && !activity->events.isEmpty()) ||
                       !m_model.emergencyAuthorities().isEmpty() ||
                       !m_model.emergencyInvocations().isEmpty();
    // start() on a running timer restarts its interval, so the call is made only when the state
    // must flip; this keeps the existing 30-second phase.
    if (dated != m_dateTicker->isActive()) {
        dated ? m_dateTicker->start() : m_dateTicker->stop();
    }
}

// The coverage note lists names recorded but not yet shown, and the truncation note compares shown
// with matched counts. Each note is rebuilt only when its text changes.
void ActivityPanel::refreshNotes(const SecurityEventProjection* activity)
{
    QString coverage;
    if (activity && !activity->coverage.notYetProjected.isEmpty()) {
        QStringList names;
        for (const auto& name : activity->coverage.notYetProjected) {
            names << ui::format::wordsFromUnderscores(name);
        }
        coverage = QStringLiteral("Coverage note: ") + names.join(QStringLiteral(", ")) +
                   QStringLiteral(" are recorded but not yet shown here.");
    }
    QString truncation;
    if (activity && activity->page.truncated) {
        // Example: 20 events in the page and 57 matched give "Showing the most recent 20 of 57
        // events." The count is the page size, not the capped number of rows.
        truncation = QStringLiteral("Showing the most recent %1 of %2 events.")
                         .arg(activity->events.size())
                         .arg(activity->page.matched);
    }
    // Each note is made when it appears and goes when it does.
    const auto label = [](QWidget* widget) { return widget->findChild<QLabel*>(); };
    // An empty or changed text retires the old widget; the block below then builds a fresh one if
    // there is text.
    if (m_coverage && (coverage.isEmpty() || label(m_coverage)->text() != coverage)) {
        ui::retireRow(m_notes, m_coverage);
        m_coverage = nullptr;
    }
    if (!m_coverage && !coverage.isEmpty()) {
        m_coverage = new QWidget;
        auto* column = new QVBoxLayout(m_coverage);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(divider());
        auto* note = ui::makeLabel(coverage, ui::TextStyle::caption2, colors::secondary());
        note->setObjectName(QStringLiteral("activityPanel.coverage"));
        column->addWidget(note);
        // Inserting at index 0 keeps the coverage note above the truncation note.
        m_notes->insertWidget(0, m_coverage);
    }
    // An empty new text also differs from a shown note, so this check also removes a note that has
    // gone.
    if (m_truncation && m_truncation->text() != truncation) {
        ui::retireRow(m_notes, m_truncation);
        m_truncation = nullptr;
    }
    if (!m_truncation && !truncation.isEmpty()) {
        m_truncation = ui::makeLabel(truncation, ui::TextStyle::caption2, colors::secondary());
        m_truncation->setObjectName(QStringLiteral("activityPanel.truncation"));
        // The truncation note is appended, so it sits below any coverage note.
        m_notes->addWidget(m_truncation);
    }
}

void ActivityPanel::refreshDates()
{
    const QDateTime now = m_now();
    // Each section's items are walked; non-widget items give null, which the dynamic_cast passes
    // through, so they are skipped.
    for (ui::RowsLayout* section : {m_eventLayout, m_authorityLayout, m_invocationLayout}) {
        for (int index = 0; index < section->count(); ++index) {
            if (auto* row = dynamic_cast<ActivityRow*>(section->itemAt(index)->widget())) {
                row->refreshDate(now);
            }
        }
    }
}

void ActivityPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The card background is a rounded face with radius 14 in the quaternary colour at 45%
    // opacity.
    ui::paintRoundedFace(&painter, rect(), 14, ui::withOpacity(colors::quaternary(), 0.45));
}

} // namespace varrow

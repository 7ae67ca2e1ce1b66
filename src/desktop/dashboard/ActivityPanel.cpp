#include "desktop/dashboard/ActivityPanel.h"

#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Formatters.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace varrow {

namespace {

namespace colors = ui::colors;

// The platform's capitalisation: words are separated by white space only.
QString capitalized(const QString& text)
{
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
    return digest.left(12) + QChar(0x2026);
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("activityPanel.divider"));
    return line;
}

QLabel* selectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// One row: the state symbol, the text lines, a flexible space and the relative date.
QWidget* row(const QString& name, const QString& symbol, const QColor& color,
             const QList<QWidget*>& lines, const QDateTime& date, const QDateTime& now)
{
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new ui::SymbolView(symbol, color, 15, widget), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    for (auto* line : lines) {
        column->addWidget(line);
    }
    layout->addLayout(column, 1);
    auto* when = ui::makeLabel(ui::format::relativeDate(date, now), ui::TextStyle::caption,
                               colors::secondary(), ui::Wrap::singleLine, widget);
    when->setObjectName(QStringLiteral("activityPanel.date"));
    layout->addWidget(when, 0, Qt::AlignTop);
    return widget;
}

QLabel* firstLine(const QString& text)
{
    auto* label = ui::makeLabel(text, ui::font(ui::TextStyle::callout, QFont::Medium));
    label->setObjectName(QStringLiteral("activityPanel.firstLine"));
    return label;
}

} // namespace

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
    spaced.replace(QLatin1Char('.'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) {
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

ActivityPanel::ActivityPanel(VarrowAppModel& model, Clock now, QWidget* parent)
    : RebuildingView(parent)
    , m_model(model)
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    setObjectName(QStringLiteral("activityPanel"));
    contentLayout()->setContentsMargins(16, 16, 16, 16);
    contentLayout()->setSpacing(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    connect(&model, &VarrowAppModel::changed, this, &ActivityPanel::scheduleRebuild);
    // Relative dates move on their own.
    auto* ticker = new QTimer(this);
    ticker->setInterval(30'000);
    connect(ticker, &QTimer::timeout, this, &ActivityPanel::scheduleRebuild);
    ticker->start();
    rebuild();
}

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
        return QStringLiteral("Showing %1 recent monitoring and security-job event%2.")
            .arg(count)
            .arg(count == 1 ? QString() : QStringLiteral("s"));
    }
    return QStringLiteral(
        "No monitoring or security-job events are available yet. Coverage is still expanding.");
}

void ActivityPanel::build(QBoxLayout* layout)
{
    const QDateTime now = m_now();
    auto* title = ui::makeLabel(QStringLiteral("Activity"), ui::TextStyle::headline);
    title->setObjectName(QStringLiteral("activityPanel.title"));
    layout->addWidget(title);

    const bool running = m_model.runnerSupervisor().health().isRunning();
    auto* summaryRow = new QWidget;
    auto* summaryLayout = new QHBoxLayout(summaryRow);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(10);
    summaryLayout->addWidget(new ui::SymbolView(running ? QStringLiteral("waveform.path.ecg")
                                                        : QStringLiteral("info.circle"),
                                                running ? colors::green() : colors::secondary(), 15,
                                                summaryRow),
                             0, Qt::AlignTop);
    auto* summary = ui::makeLabel(activitySummary(m_model), ui::TextStyle::callout);
    summary->setObjectName(QStringLiteral("activityPanel.summary"));
    summaryLayout->addWidget(summary, 1);
    layout->addWidget(summaryRow);

    if (const auto& activity = m_model.securityActivity()) {
        const auto shown = activity->events.mid(0, maximumEvents);
        for (const auto& event : shown) {
            layout->addWidget(divider());
            auto* summaryLine =
                ui::makeLabel(event.summary, ui::TextStyle::caption, colors::secondary());
            auto* detailLine = selectable(ui::makeLabel(
                ui::format::capitalizedWords(event.outcome) + QStringLiteral(" \u2022 ") +
                    ui::format::capitalizedWords(event.source) + QStringLiteral(" \u2022 ") +
                    event.deviceID,
                ui::monospacedFont(ui::TextStyle::caption2), colors::secondary()));
            detailLine->setObjectName(QStringLiteral("activityPanel.eventDetail"));
            auto* widget =
                row(QStringLiteral("activityPanel.event"),
                    event.needsAttention ? QStringLiteral("exclamationmark.triangle.fill")
                                         : QStringLiteral("checkmark.shield"),
                    event.needsAttention ? colors::orange() : colors::green(),
                    {firstLine(event.title), summaryLine, detailLine}, event.occurredAt, now);
            widget->setAccessibleName(event.title);
            layout->addWidget(widget);
        }
        if (!activity->coverage.notYetProjected.isEmpty()) {
            layout->addWidget(divider());
            QStringList names;
            for (const auto& name : activity->coverage.notYetProjected) {
                names << ui::format::wordsFromUnderscores(name);
            }
            auto* coverage =
                ui::makeLabel(QStringLiteral("Coverage note: ") + names.join(QStringLiteral(", ")) +
                                  QStringLiteral(" are recorded but not yet shown here."),
                              ui::TextStyle::caption2, colors::secondary());
            coverage->setObjectName(QStringLiteral("activityPanel.coverage"));
            layout->addWidget(coverage);
        }
        if (activity->page.truncated) {
            auto* truncation =
                ui::makeLabel(QStringLiteral("Showing the most recent %1 of %2 events.")
                                  .arg(activity->events.size())
                                  .arg(activity->page.matched),
                              ui::TextStyle::caption2, colors::secondary());
            truncation->setObjectName(QStringLiteral("activityPanel.truncation"));
            layout->addWidget(truncation);
        }
    }

    for (const auto& authority : m_model.emergencyAuthorities().mid(0, maximumAuthorities)) {
        layout->addWidget(divider());
        const bool active = authority.state == EmergencyAuthorityState::active;
        const QString kind = authority.mode == EmergencyAccessMode::autonomousContainment
                                 ? QStringLiteral("Emergency response")
                                 : QStringLiteral("Incident response");
        auto* detail = selectable(
            ui::makeLabel(varrow::title(authority.mode) + QStringLiteral(" \u2022 receipt ") +
                              receiptPrefix(authority.receiptDigest),
                          ui::monospacedFont(ui::TextStyle::caption), colors::secondary()));
        detail->setObjectName(QStringLiteral("activityPanel.authorityDetail"));
        layout->addWidget(
            row(QStringLiteral("activityPanel.authority"),
                active ? QStringLiteral("bolt.shield.fill") : QStringLiteral("checkmark.seal"),
                active ? colors::orange() : colors::secondary(),
                {firstLine(kind + QLatin1Char(' ') +
                           ui::format::wordsFromUnderscores(rawValue(authority.state))),
                 detail},
                authority.issuedAt, now));
    }

    for (const auto& invocation : m_model.emergencyInvocations().mid(0, maximumInvocations)) {
        layout->addWidget(divider());
        QString second = capitalized(invocation.state);
        if (invocation.receiptDigest) {
            second += QStringLiteral(" \u2022 receipt ") + receiptPrefix(*invocation.receiptDigest);
        } else if (!invocation.isTerminal()) {
            second += QStringLiteral(" \u2022 in progress");
        }
        auto* detail =
            selectable(ui::makeLabel(second, ui::TextStyle::caption, colors::secondary()));
        detail->setObjectName(QStringLiteral("activityPanel.invocationDetail"));
        layout->addWidget(row(QStringLiteral("activityPanel.invocation"),
                              invocationStateIcon(invocation.state),
                              invocationStateColor(invocation.state),
                              {firstLine(emergencyCapabilityName(invocation.capabilityID)), detail},
                              invocation.completedAt.value_or(invocation.createdAt), now));
    }
}

void ActivityPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ui::paintRoundedFace(&painter, rect(), 14, ui::withOpacity(colors::quaternary(), 0.45));
}

} // namespace varrow

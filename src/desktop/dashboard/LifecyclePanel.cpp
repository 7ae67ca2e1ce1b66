/*
 * Builds the Home card and progress row that guide sign-in and pairing from the app model's
 * lifecycle state. OnboardingProgress draws three steps for one LifecycleState, and
 * OnboardingProgressView remakes it only when the lifecycle or the monitoring flag differs from
 * what it was made with. SignInLink holds the last sign-in URL and whether its opener reported
 * success; an attempt counter discards answers that arrive late. LifecyclePanel takes a Shown
 * snapshot of model and link and rebuilds only when that snapshot changes. It picks one card per
 * lifecycle kind, and its buttons start coroutine tasks that hold QPointers to the model and the
 * link.
 */
#include "desktop/dashboard/LifecyclePanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/ui/BusyIndicator.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Inert.h"
#include "desktop/ui/Links.h"
#include "desktop/ui/Tasks.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

using Kind = LifecycleState::Kind;
namespace colors = ui::colors;

QString fromUtf16(const char16_t* literal)
{
    // Wraps a char16_t literal, so the one body text written this way reaches its label with its
    // non-ASCII characters unchanged.
    return QString::fromUtf16(literal);
}

// The tasks of the panel's buttons. Their parameters live in the coroutine frame, so nothing
// they use goes away with the click. A window closed while the link was made opens nothing; the
// sign-in stays pending, and the next window offers to open its page again or to cancel it.
QCoro::Task<void> signIn(QPointer<VarrowAppModel> model, QPointer<SignInLink> link)
{
    // QPointer is null once its QObject is destroyed, so a task started after the model went away
    // does nothing.
    if (!model) {
        co_return;
    }
    const auto url = co_await model->beginSignIn();
    // Both pointers are checked again after the await, because the model or the window's link may
    // have been destroyed while beginSignIn ran. An empty result opens nothing and leaves the link
    // as it was.
    if (url && link) {
        link->open(QUrl(*url));
    }
}

QCoro::Task<void> recoverCredentials(QPointer<VarrowAppModel> model, QPointer<SignInLink> link)
{
    if (!model) {
        co_return;
    }
    // Decided when the task runs, not when the button was drawn.
    if (model->credentialRecoveryCanRetry()) {
        // The retry path produces no page, so the link is left untouched.
        co_await model->retryCredentialRecovery();
        co_return;
    }
    // Otherwise a recovery sign-in begins, and its page opens through the same SignInLink that an
    // ordinary sign-in uses.
    const auto url = co_await model->beginCredentialRecoverySignIn();
    if (url && link) {
        link->open(QUrl(*url));
    }
}

// This wrapper and the next two check the model once. Nothing follows their await, so no second
// check is needed.
QCoro::Task<void> refreshControlRequests(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->refreshControlRequests();
    }
}

QCoro::Task<void> retryCredentialBootstrap(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->retryCredentialBootstrap();
    }
}

QCoro::Task<void> signOut(QPointer<VarrowAppModel> model)
{
    if (model) {
        co_await model->signOut();
    }
}

QLabel* bodyText(const QString& value)
{
    // Body and note labels differ only in text style. Both use the secondary colour, and each has
    // its own object name.
    auto* label = ui::makeLabel(value, ui::TextStyle::body, colors::secondary());
    label->setObjectName(QStringLiteral("lifecyclePanel.body"));
    return label;
}

QLabel* note(const QString& value)
{
    auto* label = ui::makeLabel(value, ui::TextStyle::caption, colors::secondary());
    label->setObjectName(QStringLiteral("lifecyclePanel.note"));
    return label;
}

// Shared with signedOutSymbols, so the symbol it reports is the one the signed-out card draws.
const QString setUpSymbol = QStringLiteral("hand.wave.fill");

// The signed-out heading and signedOutSymbols both use this font, so the size reported for the
// symbol matches the size drawn.
QFont setUpHeadingFont()
{
    return ui::font(ui::TextStyle::title2, QFont::DemiBold);
}

// The heading of a card the panel can move on to by itself (a sign-in ends or fails, the computer
// is revoked, a step fails): focus that was on the card it replaces lands here, never on a button
// that a key meant for the card that went would press.
ui::SymbolLabel* heading(const QString& title, const QString& symbol, const QColor& color,
                         const QFont& font)
{
    auto* label = new ui::SymbolLabel(title, symbol, color, font);
    label->setObjectName(QStringLiteral("lifecyclePanel.heading"));
    // Makes the heading a focus target. This is what lets focus from a replaced card land on text
    // rather than on a button.
    ui::makeFocusableHeading(label);
    return label;
}

} // namespace

// ---- Onboarding progress ----------------------------------------------------------------------

OnboardingProgress::OnboardingProgress(const LifecycleState& state, bool localChecksEnabled,
                                       QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_localChecksEnabled(localChecksEnabled)
{
    setObjectName(QStringLiteral("onboardingProgress"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Stretches at both ends of the row centre the steps and their dividers.
    row->addStretch(1);
    // Every listed kind yields three statuses, as does the fallback, so indexes 0 to 2 of statuses
    // and titles are always valid.
    const auto statuses = stepStatuses(state);
    const QStringList titles{QStringLiteral("Sign in"), QStringLiteral("Varrow on this computer"),
                             QStringLiteral("ChatGPT (optional)")};
    for (int i = 0; i < 3; ++i) {
        // Dividers go only between steps: three steps give two 24-pixel lines.
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedWidth(24);
            row->addWidget(divider);
        }
        // Steps are numbered from 1, so their symbols read 1, 2 and 3.
        row->addWidget(step(i + 1, titles[i], statuses[i]));
    }
    row->addStretch(1);
    // One element for assistive technology, read as the summary.
    setAccessibleName(accessibilitySummary(state, localChecksEnabled));
}

QList<OnboardingProgress::StepStatus> OnboardingProgress::stepStatuses(const LifecycleState& state)
{
    using S = StepStatus;
    // Example: awaitingConnection marks sign-in and this computer complete and leaves ChatGPT
    // optional. Only paired marks all three complete. revoked and error turn the first two steps
    // back to current.
    switch (state.kind()) {
    case Kind::signedOut:
    case Kind::signingIn: return {S::current, S::upcoming, S::optional};
    case Kind::awaitingConnection: return {S::complete, S::complete, S::optional};
    case Kind::paired: return {S::complete, S::complete, S::complete};
    case Kind::revoked:
    case Kind::error: return {S::current, S::current, S::optional};
    }
    // Reached only for a kind outside the listed cases; it draws the signed-out row.
    return {S::current, S::upcoming, S::optional};
}

QString OnboardingProgress::accessibilitySummary(const LifecycleState& state,
                                                 bool localChecksEnabled)
{
    // The "selected" wording is used only before sign-in finishes. After that the summary says
    // "on" or "off" instead.
    const QString selected = localChecksEnabled
                                 ? QStringLiteral("Selected checks will start during setup.")
                                 : QStringLiteral("Background checks are not selected.");
    const QString onOff = localChecksEnabled ? QStringLiteral("on") : QStringLiteral("off");
    switch (state.kind()) {
    case Kind::revoked:
    // The attention states ignore the local-checks flag entirely.
    case Kind::error: return QStringLiteral("Setup needs attention");
    case Kind::signedOut:
        return selected + QStringLiteral(" Sign in when ready. ChatGPT is optional.");
    case Kind::signingIn:
        return QStringLiteral("Signing in. ") + selected + QStringLiteral(" ChatGPT is optional.");
    case Kind::awaitingConnection:
        return QStringLiteral("Signed in. Local checks are ") + onOff +
               QStringLiteral(". ChatGPT is optional.");
    case Kind::paired:
        return QStringLiteral("Signed in. Local checks are ") + onOff +
               QStringLiteral(". ChatGPT is connected.");
    }
    // Empty for a kind outside the listed cases.
    return {};
}

QString OnboardingProgress::stepSymbol(int number, StepStatus status)
{
    // Example: step 2 while current gives "2.circle.fill". Any complete step gives the check mark,
    // whatever its number.
    return status == StepStatus::complete
               ? QStringLiteral("checkmark.circle.fill")
               : QString::number(number) + QStringLiteral(".circle.fill");
}

// Uses the same stepStatuses, stepSymbol and stepSymbolSize as the constructor, so the list
// matches the SymbolViews it creates. Example: paired gives three check-mark entries at size 15.
QList<ui::SymbolSize> OnboardingProgress::symbolsDrawn(const LifecycleState& state)
{
    QList<ui::SymbolSize> symbols;
    const QList<StepStatus> statuses = stepStatuses(state);
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        symbols.append({stepSymbol(int(i) + 1, statuses.at(i)), stepSymbolSize});
    }
    return symbols;
}

QWidget* OnboardingProgress::step(int number, const QString& title, StepStatus status)
{
    // Complete and current steps get the tint and primary text, while upcoming and optional ones
    // are secondary. Only the current step's title is demi-bold.
    const bool emphasised = status == StepStatus::complete || status == StepStatus::current;
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("onboardingStep%1").arg(number));
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(new ui::SymbolView(stepSymbol(number, status),
                                      emphasised ? ui::defaultTint() : colors::secondary(),
                                      stepSymbolSize, widget));
    auto* label = ui::makeLabel(
        title,
        ui::font(ui::TextStyle::callout,
                 status == StepStatus::current ? QFont::DemiBold : QFont::Normal),
        emphasised ? colors::primary() : colors::secondary(), ui::Wrap::singleLine, widget);
    label->setObjectName(QStringLiteral("onboardingStep.title"));
    row->addWidget(label);
    return widget;
}

OnboardingProgressView::OnboardingProgressView(VarrowAppModel& model, QWidget* parent)
    : RebuildingView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("onboardingProgressView"));
    connect(&model, &VarrowAppModel::changed, this, [this] {
        // Compares against the values the existing OnboardingProgress was built from. Before the
        // first build there is none, so any change asks for a rebuild.
        if (!m_progress || m_progress->state() != m_model.lifecycle() ||
            m_progress->localChecksEnabled() != m_model.monitoringEnabled()) {
            scheduleRebuild();
        }
    });
    // The first build runs at once, so the view is never empty before the model publishes a
    // change.
    rebuild();
}

void OnboardingProgressView::build(QBoxLayout* layout)
{
    // Reads the model here rather than in the change handler, so a build always reflects current
    // values.
    m_progress = new OnboardingProgress(m_model.lifecycle(), m_model.monitoringEnabled());
    layout->addWidget(m_progress);
}

// ---- Sign-in link ------------------------------------------------------------------------------

SignInLink::SignInLink(Opener opener, QObject* parent)
    : QObject(parent)
    , m_opener(opener ? std::move(opener) : Opener(&ui::openLink))
{}

void SignInLink::open(const QUrl& url)
{
    // The new link is first assumed to open. This makes the busy state show at once, before the
    // opener answers.
    m_url = url;
    m_opened = true;
    // Each open or forget raises the counter. An answer carries the number current when its open
    // began and counts only if the number is still the same. Example: open A (1), open B (2); A's
    // late "false" carries 1 and is dropped.
    const quint64 attempt = ++m_attempt;
    Q_EMIT changed();
    const QPointer<SignInLink> self(this);
    // The opener may answer after the link is destroyed, so the callback holds a QPointer and
    // checks it first.
    m_opener(url, [self, attempt](bool opened) {
        // Emits only when the answer changes the stored flag.
        if (self && self->m_attempt == attempt && self->m_opened != opened) {
            self->m_opened = opened;
            Q_EMIT self->changed();
        }
    });
}

void SignInLink::forget()
{
    // Raising the counter makes any answer still pending for the forgotten link be ignored.
    ++m_attempt;
    // Returns to the initial state (no URL, opened true) and emits only if the state differed, so
    // a repeated forget is silent.
    if (m_url || !m_opened) {
        m_url.reset();
        m_opened = true;
        Q_EMIT changed();
    }
}

// ---- Lifecycle panel --------------------------------------------------------------------------

LifecyclePanel::LifecyclePanel(VarrowAppModel& model, QUrl gptURL, OpenUrl openUrl,
                               bool interactionsEnabled, QWidget* parent, SignInLink* signInLink)
    : RebuildingView(parent)
    , m_model(model)
    , m_gptURL(std::move(gptURL))
    , m_openUrl(std::move(openUrl))
    , m_signInLink(signInLink)
{
    setObjectName(QStringLiteral("lifecyclePanel"));
    if (!m_signInLink) {
        // Without a window link, the panel owns one whose opener calls openUrl and answers true at
        // once. For such a panel the "could not open a browser" card never appears.
        m_signInLink = new SignInLink(
            [openUrl = m_openUrl](const QUrl& url, const std::function<void(bool)>& done) {
                if (openUrl) {
                    openUrl(url);
                }
                done(true);
            },
            this);
    }
    if (!interactionsEnabled) {
        // An inert panel still builds every card; addButton's click handler drops the clicks.
        ui::makeInert(this);
    }
    const auto follow = [this] {
        // The link belongs to the sign-in in progress; another state forgets it.
        if (m_signInLink && m_model.lifecycle().kind() != Kind::signingIn && m_signInLink->url()) {
            m_signInLink->forget();
        }
        // m_shown is empty before the first build, so the first comparison always differs.
        if (shown() != m_shown) {
            scheduleRebuild();
        }
    };
    // Follows both the model and the link. A change in either can alter the card without the other
    // changing.
    connect(&model, &VarrowAppModel::changed, this, follow);
    connect(m_signInLink, &SignInLink::changed, this, follow);
    // Builds at once, which also records the first Shown snapshot.
    rebuild();
}

LifecyclePanel::Shown LifecyclePanel::shown() const
{
    // The recovery and access flags are captured in every state, so a change to them rebuilds even
    // outside the error card.
    Shown current{m_model.lifecycle(),
                  std::nullopt,
                  m_model.credentialRecoveryNeedsSignIn(),
                  m_model.credentialRecoveryCanRetry(),
                  m_model.credentialAccessNeedsRetry(),
                  std::nullopt,
                  true};
    // The message is captured only while awaiting a connection, and link details only while
    // signing in. Changes to them in other states do not rebuild.
    if (current.state.kind() == Kind::awaitingConnection) {
        current.message = m_model.message();
    }
    if (current.state.kind() == Kind::signingIn && m_signInLink) {
        current.link = m_signInLink->url();
        current.linkOpened = m_signInLink->opened();
    }
    return current;
}

QPushButton* LifecyclePanel::addButton(QBoxLayout* layout, const QString& title, bool prominent,
                                       std::function<void()> action)
{
    auto* button = ui::makeButton(title, prominent ? ui::ButtonStyle::borderedProminent
                                                   : ui::ButtonStyle::bordered);
    button->setObjectName(QStringLiteral("lifecyclePanel.button"));
    connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
        // A static preview takes no clicks, keyboard activation included.
        if (!ui::isInert(this)) {
            action();
        }
    });
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

void LifecyclePanel::build(QBoxLayout* layout)
{
    // The snapshot is stored before anything is built, so follow compares against exactly what
    // this build draws.
    m_shown = shown();
    const LifecycleState state = m_model.lifecycle();
    // Actions capture these copies rather than this. Tasks then check the QPointers instead of
    // reaching through a panel that may be gone.
    QPointer<VarrowAppModel> model(&m_model);
    const OpenUrl openUrl = m_openUrl;
    const QPointer<SignInLink> link = m_signInLink;

    // Each call adds a new card to the layout straight away and returns the card's column for its
    // contents.
    auto makeCard = [&] {
        auto* card = new ui::Card(
            ui::CardStyle{16, ui::withOpacity(colors::white(), 0.05), std::nullopt, 1, 20, 14});
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        layout->addWidget(card);
        return card->column();
    };
    auto makeColumn = [&](int spacing) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing);
        layout->addWidget(box);
        return column;
    };

    switch (state.kind()) {
    // No card once paired; the panel is empty.
    case Kind::paired: return;
    case Kind::signedOut: {
        auto* column = makeCard();
        column->addWidget(heading(QStringLiteral("Set up Varrow on this computer"), setUpSymbol,
                                  colors::primary(), setUpHeadingFont()));
        column->addWidget(bodyText(
            QStringLiteral("Start here: sign in, choose what runs locally, and begin with the "
                           "checks you trust. Connecting ChatGPT is optional and can wait until "
                           "you want a guide or a remote conversation.")));
        addButton(column, QStringLiteral("Sign in and continue setup"), true,
                  [model, link] { ui::startTask([model, link] { return signIn(model, link); }); });
        column->addWidget(note(QStringLiteral("New here? You can create an account on the sign-in "
                                              "page. No credit card is required for the alpha.")));
        return;
    }
    case Kind::signingIn: buildSigningIn(layout); return;
    case Kind::awaitingConnection: {
        auto* column = makeCard();
        column->addWidget(heading(QStringLiteral("Varrow is ready on this computer"),
                                  QStringLiteral("checkmark.shield.fill"), colors::primary(),
                                  ui::font(ui::TextStyle::title2, QFont::DemiBold)));
        QString body = QStringLiteral(
            "Local monitoring and the Varrow app work without ChatGPT. If you would like ChatGPT "
            "to guide a security task, connect it when you are ready and approve its request "
            "here.");
        // A message from the model wins over the state's message, which wins over the default
        // text.
        if (m_model.message()) {
            body = *m_model.message();
        } else if (state.message()) {
            body = *state.message();
        }
        column->addWidget(bodyText(body));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const QUrl gpt = m_gptURL;
        addButton(row, QStringLiteral("Connect ChatGPT"), true, [openUrl, gpt] { openUrl(gpt); });
        addButton(row, QStringLiteral("Check for a request"), false,
                  [model] { ui::startTask([model] { return refreshControlRequests(model); }); });
        row->addStretch(1);
        column->addLayout(row);
        column->addWidget(note(QStringLiteral(
            "You can leave this for later. When you do connect, match the code on both screens "
            "before approving; never type a pairing code into ChatGPT.")));
        return;
    }
    case Kind::revoked: {
        auto* column = makeColumn(10);
        column->addWidget(heading(QStringLiteral("Device access revoked"),
                                  QStringLiteral("xmark.shield.fill"), colors::red(),
                                  ui::font(ui::TextStyle::headline)));
        // A missing message gives an empty body, not an absent label.
        column->addWidget(bodyText(state.message().value_or(QString())));
        addButton(column, QStringLiteral("Listen for a new connection"), false,
                  [model] { ui::startTask([model] { return refreshControlRequests(model); }); });
        return;
    }
    case Kind::error: {
        auto* column = makeColumn(8);
        column->addWidget(heading(QStringLiteral("Varrow needs attention"),
                                  QStringLiteral("exclamationmark.triangle.fill"), colors::orange(),
                                  ui::font(ui::TextStyle::headline)));
        column->addWidget(bodyText(state.message().value_or(QString())));
        // Recovery needing sign-in takes precedence over a storage retry. Only when neither
        // applies does the card offer Sign out.
        if (m_model.credentialRecoveryNeedsSignIn()) {
            auto* explanation = ui::makeLabel(
                QStringLiteral(
                    "An earlier Varrow build used the login keyring. Varrow will keep "
                    "the old device binding blocked, ask you to sign in once, revoke "
                    "that binding, and move this computer to prompt-free hardware-backed "
                    "storage."),
                ui::TextStyle::callout, colors::secondary());
            explanation->setObjectName(QStringLiteral("lifecyclePanel.explanation"));
            column->addWidget(explanation);
            addButton(column,
                      m_model.credentialRecoveryCanRetry()
                          ? QStringLiteral("Retry secure reconnection")
                          : QStringLiteral("Sign in again securely"),
                      true, [model, link] {
                          ui::startTask([model, link] { return recoverCredentials(model, link); });
                      });
        } else if (m_model.credentialAccessNeedsRetry()) {
            auto* explanation = ui::makeLabel(
                fromUtf16(
                    u"Varrow could not open this computer\u2019s protected credential store. If "
                    u"this "
                    u"computer has just restarted, unlock it once, then retry. Varrow keeps the "
                    u"existing account and device binding unchanged."),
                ui::TextStyle::callout, colors::secondary());
            explanation->setObjectName(QStringLiteral("lifecyclePanel.explanation"));
            column->addWidget(explanation);
            addButton(column, QStringLiteral("Retry protected storage"), true, [model] {
                ui::startTask([model] { return retryCredentialBootstrap(model); });
            });
        } else {
            addButton(column, QStringLiteral("Sign out"), false,
                      [model] { ui::startTask([model] { return signOut(model); }); });
        }
        return;
    }
    }
}

void LifecyclePanel::buildSigningIn(QBoxLayout* layout)
{
    QPointer<VarrowAppModel> model(&m_model);
    const QPointer<SignInLink> link = m_signInLink;
    const std::optional<QUrl> url = link ? link->url() : std::nullopt;
    // Three cases follow. Failed: a URL exists but the opener reported false. Busy: a URL exists
    // and opened. Otherwise there is no URL: the link was forgotten or never set in this window.
    const bool failed = url && link && !link->opened();

    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Example: the opener answers false, so this card shows the warning symbol, the link field,
    // and a prominent "Open the sign-in page again".
    if (failed) {
        row->addWidget(new ui::SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                          colors::orange(), 18),
                       0, Qt::AlignTop);
    } else if (url) {
        row->addWidget(new ui::BusyIndicator(18), 0, Qt::AlignTop);
    } else {
        row->addWidget(new ui::SymbolView(QStringLiteral("link"), colors::secondary(), 18), 0,
                       Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    QString heading = QStringLiteral("Finish signing in in your browser");
    QString body = QStringLiteral(
        "When sign-in is complete, your browser will bring you back to Varrow automatically.");
    if (failed) {
        heading = QStringLiteral("Varrow could not open a browser");
        body = QStringLiteral("Open this sign-in link in a browser on this computer to finish "
                              "signing in. When you are done, the browser brings you back to "
                              "Varrow.");
    } else if (!url) {
        heading = QStringLiteral("Sign-in is not finished yet");
        body = QStringLiteral("If the sign-in page is still open in your browser, finish there. "
                              "Otherwise open it again, or cancel to start over.");
    }
    auto* title = ui::makeLabel(heading, ui::TextStyle::headline, colors::primary());
    title->setObjectName(QStringLiteral("lifecyclePanel.heading"));
    texts->addWidget(title);
    texts->addWidget(bodyText(body));
    row->addLayout(texts, 1);
    column->addLayout(row);

    // The copied URL is captured when the button is made. The button's text turns to "Copied" in
    // place and returns only when the card is rebuilt.
    const auto copyButton = [](const QString& title, const QUrl& copied) {
        auto* button = ui::makeButton(title);
        button->setObjectName(QStringLiteral("lifecyclePanel.button"));
        // Using the button as the context ties the connection's life to the button.
        connect(button, &QPushButton::clicked, button, [button, copied] {
            QGuiApplication::clipboard()->setText(copied.toString(QUrl::FullyEncoded));
            button->setText(QStringLiteral("Copied"));
        });
        return button;
    };
    if (failed) {
        // The link itself, to select or copy: one line that scrolls, so no width is too small.
        auto* linkRow = new QHBoxLayout;
        linkRow->setSpacing(8);
        auto* field = new QLineEdit(url->toString(QUrl::FullyEncoded));
        ui::styleInput(field);
        field->setObjectName(QStringLiteral("lifecyclePanel.link"));
        field->setReadOnly(true);
        // Puts the cursor at the start, so the field shows the start of a long link rather than
        // its end.
        field->setCursorPosition(0);
        field->setAccessibleName(QStringLiteral("Sign-in link"));
        linkRow->addWidget(field, 1);
        linkRow->addWidget(copyButton(QStringLiteral("Copy link"), *url));
        column->addLayout(linkRow);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // This button is prominent only when the user has to act: the browser failed or there is no
    // link.
    addButton(buttons, QStringLiteral("Open the sign-in page again"), failed || !url,
              [model, link] { ui::startTask([model, link] { return signIn(model, link); }); });
    // The copy button here appears only in the busy case, since the failed case already has one
    // beside the field.
    if (url && !failed) {
        buttons->addWidget(copyButton(QStringLiteral("Copy sign-in link"), *url));
    }
    addButton(buttons, QStringLiteral("Cancel"), false, [model, link] {
        if (link) {
            // The link is cleared before the model is told to cancel. Each guard lets Cancel still
            // act on whichever of the two remains.
            link->forget();
        }
        if (model) {
            model->cancelSignIn();
        }
    });
    buttons->addStretch(1);
    column->addLayout(buttons);
    layout->addWidget(box);
}

QList<ui::SymbolSize> LifecyclePanel::signedOutSymbols()
{
    // Matches the signed-out heading's symbol and font, and so its drawn size.
    return {{setUpSymbol, ui::SymbolLabel::symbolSize(setUpHeadingFont())}};
}

QPushButton* LifecyclePanel::button(const QString& title) const
{
    // Returns the first descendant whose text matches, or nullptr. A copy button that now reads
    // "Copied" no longer matches its original title.
    for (auto* button : findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace varrow

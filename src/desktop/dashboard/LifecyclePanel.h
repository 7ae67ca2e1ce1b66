#pragma once

#include "core/domain/Lifecycle.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/Icons.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QPushButton;

namespace varrow {

class VarrowAppModel;

// The set-up progress row shown on Home until this computer is paired: three numbered steps.
class OnboardingProgress : public QWidget {
    Q_OBJECT
public:
    enum class StepStatus { complete, current, upcoming, optional };

    OnboardingProgress(const LifecycleState& state, bool localChecksEnabled,
                       QWidget* parent = nullptr);

    // The status of steps 1 to 3 in a lifecycle state.
    static QList<StepStatus> stepStatuses(const LifecycleState& state);
    static QString accessibilitySummary(const LifecycleState& state, bool localChecksEnabled);
    // The symbol of a step: the check mark when complete, else the number in a filled circle.
    static QString stepSymbol(int number, StepStatus status);
    static constexpr int stepSymbolSize = 15;
    // The symbols it draws in a lifecycle state, at their sizes.
    static QList<ui::SymbolSize> symbolsDrawn(const LifecycleState& state);

    const LifecycleState& state() const { return m_state; }
    bool localChecksEnabled() const { return m_localChecksEnabled; }

private:
    QWidget* step(int number, const QString& title, StepStatus status);

    LifecycleState m_state;
    bool m_localChecksEnabled;
};

// The set-up progress over the model: made again whenever the lifecycle or the local-checks
// switch changes, and only then.
class OnboardingProgressView : public ui::RebuildingView {
    Q_OBJECT
public:
    explicit OnboardingProgressView(VarrowAppModel& model, QWidget* parent = nullptr);

    OnboardingProgress* progress() const { return m_progress; }

protected:
    void build(QBoxLayout* layout) override;

private:
    VarrowAppModel& m_model;
    OnboardingProgress* m_progress = nullptr;
};

// The sign-in page a window opened last and whether the desktop took its link. The window keeps
// it, so Home shows it again after another section was shown.
class SignInLink : public QObject {
    Q_OBJECT
public:
    // Hands a link to the desktop and answers whether it was taken (ui::openLink unless given).
    using Opener = std::function<void(const QUrl&, std::function<void(bool opened)>)>;

    explicit SignInLink(Opener opener = {}, QObject* parent = nullptr);

    const std::optional<QUrl>& url() const { return m_url; }
    // False once the desktop said it could not open the link.
    bool opened() const { return m_opened; }
    // Opens `url` and remembers it; a later answer for an earlier link is dropped.
    void open(const QUrl& url);
    void forget();

Q_SIGNALS:
    void changed();

private:
    Opener m_opener;
    std::optional<QUrl> m_url;
    bool m_opened = true;
    quint64 m_attempt = 0;
};

// The card that tells the user what to do next in the current sign-in and pairing state and
// offers the action for it. It follows the model's published changes, and is made again only
// when what it shows changed; it starts one task per click; nothing waits for it or is disabled
// while it runs. Empty once paired.
class LifecyclePanel : public ui::RebuildingView {
    Q_OBJECT
public:
    using OpenUrl = std::function<void(const QUrl&)>;

    // `gptURL` is the published GPT link that "Connect ChatGPT" opens; `openUrl` opens a URL in
    // the user's browser. The sign-in page is opened through `signInLink` (the window's), or,
    // without one, through `openUrl`, taken as always opening. Without interactions the panel
    // ignores every click.
    LifecyclePanel(VarrowAppModel& model, QUrl gptURL, OpenUrl openUrl,
                   bool interactionsEnabled = true, QWidget* parent = nullptr,
                   SignInLink* signInLink = nullptr);

    // The button with this title, while shown.
    QPushButton* button(const QString& title) const;

    // The symbols the card draws for a user who is signed out, at their sizes.
    static QList<ui::SymbolSize> signedOutSymbols();

protected:
    void build(QBoxLayout* layout) override;

private:
    // What the card is made from.
    struct Shown {
        LifecycleState state;
        std::optional<QString> message; // read only while awaiting a connection
        bool recoveryNeedsSignIn = false;
        bool recoveryCanRetry = false;
        bool accessNeedsRetry = false;
        // Read only while signing in.
        std::optional<QUrl> link;
        bool linkOpened = true;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;

    QPushButton* addButton(QBoxLayout* layout, const QString& title, bool prominent,
                           std::function<void()> action);
    void buildSigningIn(QBoxLayout* layout);

    VarrowAppModel& m_model;
    QUrl m_gptURL;
    OpenUrl m_openUrl;
    QPointer<SignInLink> m_signInLink;
    std::optional<Shown> m_shown;
};

} // namespace varrow

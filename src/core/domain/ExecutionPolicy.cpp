/*
 * Builds, copies and converts to and from JSON the policy that says what the local runner may
 * execute. A preset policy is put together from one row per preset, holding display text,
 * capability profile and ask behavior, plus shared pieces. Those pieces are the baseline or
 * Dangerous Mode path rules, empty tool and category lists, and one of two activation blocks.
 * custom() makes an editable copy that drops the Dangerous Mode settings. Each nested struct has a
 * fromJson that requires every key through a json::ObjectReader and a toJson that writes the same
 * keys; the policy's own pair nests them.
 */
#include "core/domain/ExecutionPolicy.h"

#include "base/Json.h"
#include "base/Text.h"

#include <QJsonArray>

#include <algorithm>

namespace varrow {

namespace {

// Decodes one element of an enumeration array; the text must match a raw value exactly, and
// unknown text throws DecodingError naming the context and the text, e.g. access: unknown value
// "run".
template <typename E>
E enumerationElement(const QJsonValue& value, const QString& context)
{
    const QString text = json::toString(value, context);
    const std::optional<E> result = fromRawValue<E>(text);
    if (!result) {
        throw json::DecodingError(QStringLiteral("%1: unknown value \"%2\"").arg(context, text));
    }
    return *result;
}

QJsonArray stringArray(const QList<QString>& values)
{
    QJsonArray array;
    for (const QString& value : values) {
        array.append(value);
    }
    return array;
}

// Every built-in rule covers a whole location: path "**" with the given effect and access kinds.
ExecutionPathRule everywhere(ExecutionPolicyLocation location, ExecutionPolicyEffect effect,
                             QList<ExecutionPolicyAccess> access)
{
    return {location, QStringLiteral("**"), effect, std::move(access)};
}

const QList<ExecutionPathRule>& dangerousModePathRules()
{
    // Built once on first call, with C++ function-local static initialization being thread-safe;
    // one allow rule with read, write and execute for each location allCases yields, so no
    // location denies anything.
    static const QList<ExecutionPathRule> rules = [] {
        QList<ExecutionPathRule> list;
        for (const ExecutionPolicyLocation location : allCases<ExecutionPolicyLocation>()) {
            list.append(everywhere(location, ExecutionPolicyEffect::allow,
                                   {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                                    ExecutionPolicyAccess::execute}));
        }
        return list;
    }();
    return rules;
}

// Empty allow and deny lists; every preset uses this for both tools and categories.
ExecutionPolicyRules noRules()
{
    return {{}, {}};
}

// Positional, in ExecutionPolicyActivation's field order: not required, persistent, no warning, no
// stop control, revocable, audited. Used by every non-dangerous preset and by custom().
ExecutionPolicyActivation persistentActivation()
{
    return {false, ExecutionPolicyActivation::persistent(), false, false, true, true};
}

} // namespace

QString title(ExecutionPolicyLocation location)
{
    switch (location) {
    case ExecutionPolicyLocation::workspace: return QStringLiteral("Workspace");
    case ExecutionPolicyLocation::home: return QStringLiteral("Home folder");
    case ExecutionPolicyLocation::system: return QStringLiteral("System");
    case ExecutionPolicyLocation::toolCache: return QStringLiteral("Tool cache");
    }
    // An enum value outside the four cases falls out of the switch and yields an empty string.
    return {};
}

QString title(ExecutionPolicyAccess access)
{
    // Derived from the raw value, so renaming an entry in the access enum table also renames its
    // title.
    return text::capitalizingFirstGrapheme(rawValue(access));
}

ExecutionPolicyExecution ExecutionPolicyExecution::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("execution"));
    // The braced list fills fields in declaration order and evaluates left to right, so these
    // reads must stay in the struct's member order.
    return {reader.boolean(QStringLiteral("approvedTools")),
            reader.boolean(QStringLiteral("downloadNewTools")),
            reader.boolean(QStringLiteral("provisionalLocalTools")),
            reader.boolean(QStringLiteral("arbitraryCode"))};
}

QJsonObject ExecutionPolicyExecution::toJson() const
{
    return {{QStringLiteral("approvedTools"), approvedTools},
            {QStringLiteral("downloadNewTools"), downloadNewTools},
            {QStringLiteral("provisionalLocalTools"), provisionalLocalTools},
            {QStringLiteral("arbitraryCode"), arbitraryCode}};
}

QString ExecutionPathRule::id() const
{
    QStringList kinds;
    for (const ExecutionPolicyAccess kind : access) {
        kinds.append(rawValue(kind));
    }
    // Sorting the raw values makes the id independent of access order: workspace, "**", allow with
    // {write, read} gives "workspace:**:allow:read,write".
    std::sort(kinds.begin(), kinds.end());
    return rawValue(location) + QLatin1Char(':') + path + QLatin1Char(':') + rawValue(effect) +
           QLatin1Char(':') + kinds.join(QLatin1Char(','));
}

ExecutionPathRule ExecutionPathRule::fromJson(const QJsonObject& object)
{
    // The context "pathRules" is the same name the policy decoder uses for each array element;
    // access elements go through enumerationElement, so an unknown kind throws DecodingError.
    const json::ObjectReader reader(object, QStringLiteral("pathRules"));
    return {
        reader.enumeration<ExecutionPolicyLocation>(QStringLiteral("location")),
        reader.string(QStringLiteral("path")),
        reader.enumeration<ExecutionPolicyEffect>(QStringLiteral("effect")),
        reader.list<ExecutionPolicyAccess>(QStringLiteral("access"), [](const QJsonValue& value) {
            return enumerationElement<ExecutionPolicyAccess>(value, QStringLiteral("access"));
        })};
}

QJsonObject ExecutionPathRule::toJson() const
{
    // Access is written in stored order, not in the sorted order id() uses, so two rules with
    // equal ids can serialize differently and compare unequal under operator==.
    QJsonArray kinds;
    for (const ExecutionPolicyAccess kind : access) {
        kinds.append(rawValue(kind));
    }
    return {{QStringLiteral("location"), rawValue(location)},
            {QStringLiteral("path"), path},
            {QStringLiteral("effect"), rawValue(effect)},
            {QStringLiteral("access"), kinds}};
}

ExecutionPolicyRules ExecutionPolicyRules::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("rules"));
    return {reader.stringList(QStringLiteral("allow")), reader.stringList(QStringLiteral("deny"))};
}

QJsonObject ExecutionPolicyRules::toJson() const
{
    return {{QStringLiteral("allow"), stringArray(allow)},
            {QStringLiteral("deny"), stringArray(deny)}};
}

ExecutionPolicyActivation ExecutionPolicyActivation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("activation"));
    // duration is read as free text; nothing here restricts it to the two values the presets
    // write.
    return {reader.boolean(QStringLiteral("required")),
            reader.string(QStringLiteral("duration")),
            reader.boolean(QStringLiteral("visibleWarning")),
            reader.boolean(QStringLiteral("stopControlRequired")),
            reader.boolean(QStringLiteral("revocable")),
            reader.boolean(QStringLiteral("auditRequired"))};
}

QJsonObject ExecutionPolicyActivation::toJson() const
{
    return {{QStringLiteral("required"), required},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("visibleWarning"), visibleWarning},
            {QStringLiteral("stopControlRequired"), stopControlRequired},
            {QStringLiteral("revocable"), revocable},
            {QStringLiteral("auditRequired"), auditRequired}};
}

// type and version go into private members that have only getters, so they stay as constructed;
// the initializers follow member declaration order, with the private pair last.
ExecutionPolicy::ExecutionPolicy(QString type, qint64 version, QString id, QString title,
                                 QString summary, CapabilityProfile baseProfile,
                                 ExecutionPolicyExecution execution,
                                 ExecutionAskBehavior askBeforeAction,
                                 QList<ExecutionPathRule> pathRules, ExecutionPolicyRules tools,
                                 ExecutionPolicyRules categories,
                                 ExecutionPolicyActivation activation)
    : id(std::move(id))
    , title(std::move(title))
    , summary(std::move(summary))
    , baseProfile(baseProfile)
    , execution(execution)
    , askBeforeAction(askBeforeAction)
    , pathRules(std::move(pathRules))
    , tools(std::move(tools))
    , categories(std::move(categories))
    , activation(std::move(activation))
    , m_type(std::move(type))
    , m_version(version)
{}

const QList<ExecutionPathRule>& ExecutionPolicy::baselinePathRules()
{
    // Built once, thread-safely, on first use.
    static const QList<ExecutionPathRule> rules = {
        everywhere(ExecutionPolicyLocation::workspace, ExecutionPolicyEffect::allow,
                   {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write}),
        everywhere(ExecutionPolicyLocation::home, ExecutionPolicyEffect::allow,
                   {ExecutionPolicyAccess::read}),
        everywhere(ExecutionPolicyLocation::system, ExecutionPolicyEffect::deny,
                   {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                    ExecutionPolicyAccess::execute}),
        everywhere(ExecutionPolicyLocation::toolCache, ExecutionPolicyEffect::deny,
                   {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                    ExecutionPolicyAccess::execute}),
    };
    return rules;
}

ExecutionPolicy ExecutionPolicy::preset(ExecutionPolicyPreset preset)
{
    struct Row {
        const char16_t* title;
        const char16_t* summary;
        CapabilityProfile baseProfile;
        ExecutionAskBehavior askBeforeAction;
    };
    // Only display text, capability profile and ask behavior vary by preset; fullAccess and
    // activeSecurity share profile and ask behavior and differ only in id, title and summary.
    const Row row = [preset]() -> Row {
        switch (preset) {
        case ExecutionPolicyPreset::monitoringOnly:
            return {u"Monitoring only", u"Read-only monitoring and assessment. No local changes.",
                    CapabilityProfile::monitoringOnly, ExecutionAskBehavior::always};
        case ExecutionPolicyPreset::monitoringAndProbes:
            return {u"Monitoring + probes",
                    u"Read-only monitoring. Registered defensive probes, when available, still ask "
                    u"first.",
                    CapabilityProfile::monitoringAndProbes, ExecutionAskBehavior::always};
        case ExecutionPolicyPreset::activeSecurity:
            return {u"Interactive hardening",
                    u"Registered local tools may inspect and propose repairs; consequential work "
                    u"asks first.",
                    CapabilityProfile::activeSecurity, ExecutionAskBehavior::consequential};
        case ExecutionPolicyPreset::adversarialProbing:
            return {u"Adversarial probing",
                    u"Reserved for registered adversarial tools. None are available in this alpha.",
                    CapabilityProfile::adversarialProbing, ExecutionAskBehavior::consequential};
        case ExecutionPolicyPreset::fullAccess:
            return {u"Full access",
                    u"Keeps registered local tools available during a conversation; consequential "
                    u"work still asks.",
                    CapabilityProfile::activeSecurity, ExecutionAskBehavior::consequential};
        case ExecutionPolicyPreset::dangerousMode:
            return {u"Dangerous Mode",
                    u"Indefinite local arbitrary-code authority without per-action prompts. "
                    u"Activate locally and stop it explicitly.",
                    CapabilityProfile::activeSecurity, ExecutionAskBehavior::never};
        }
        // Reached only for a value outside the enum; Q_UNREACHABLE makes that undefined behavior
        // rather than a fallback.
        Q_UNREACHABLE();
    }();

    // Execution flags are {approvedTools true, the other three equal to dangerous}, so
    // dangerousMode gives {true, true, true, true} and every other preset {true, false, false,
    // false}. Dangerous Mode also gets all-allow path rules and a required, indefinite activation
    // with warning, stop control, revocation and audit, which together with ask never make
    // dangerousModeActive() true. The id is the preset's raw value, e.g. "dangerous_mode".
    const bool dangerous = preset == ExecutionPolicyPreset::dangerousMode;
    return ExecutionPolicy(
        currentType(), currentVersion, rawValue(preset), QString::fromUtf16(row.title),
        QString::fromUtf16(row.summary), row.baseProfile, {true, dangerous, dangerous, dangerous},
        row.askBeforeAction, dangerous ? dangerousModePathRules() : baselinePathRules(), noRules(),
        noRules(),
        dangerous
            ? ExecutionPolicyActivation{true, ExecutionPolicyActivation::indefiniteUntilStopped(),
                                        true, true, true, true}
            : persistentActivation());
}

ExecutionPolicy ExecutionPolicy::preset(CapabilityProfile profile)
{
    switch (profile) {
    case CapabilityProfile::monitoringOnly: return preset(ExecutionPolicyPreset::monitoringOnly);
    case CapabilityProfile::monitoringAndProbes:
        return preset(ExecutionPolicyPreset::monitoringAndProbes);
    case CapabilityProfile::activeSecurity: return preset(ExecutionPolicyPreset::activeSecurity);
    case CapabilityProfile::adversarialProbing:
        return preset(ExecutionPolicyPreset::adversarialProbing);
    }
    Q_UNREACHABLE();
}

std::optional<ExecutionPolicyPreset> ExecutionPolicy::preset() const
{
    // The match is exact against the preset table, so "custom" or an edited id gives nullopt even
    // when every other field equals a preset.
    return fromRawValue<ExecutionPolicyPreset>(id);
}

bool ExecutionPolicy::dangerousModeActive() const
{
    // All three must hold; a fresh custom() copy has arbitraryCode false and so always gives
    // false.
    return execution.arbitraryCode && askBeforeAction == ExecutionAskBehavior::never &&
           activation.required;
}

ExecutionPolicy ExecutionPolicy::custom(const ExecutionPolicy& source)
{
    // Type, version, base profile, path rules, tools, categories and the other three execution
    // flags are kept from source; a copy of the Dangerous Mode preset keeps downloadNewTools,
    // provisionalLocalTools and the all-allow path rules, but loses arbitraryCode, asks for
    // consequential work and takes the persistent, non-required activation.
    ExecutionPolicy copy = source;
    copy.id = QStringLiteral("custom");
    copy.title = QStringLiteral("Custom policy");
    copy.summary = QStringLiteral("Locally tailored Varrow execution controls.");
    copy.execution.arbitraryCode = false;
    // always and consequential are kept; only never is raised.
    if (copy.askBeforeAction == ExecutionAskBehavior::never) {
        copy.askBeforeAction = ExecutionAskBehavior::consequential;
    }
    copy.activation = persistentActivation();
    return copy;
}

ExecutionPolicy ExecutionPolicy::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("executionPolicy"));
    // Function-call arguments are evaluated in an unspecified order, so when several keys are bad,
    // which one the thrown error names is not fixed; every nested object and array element is
    // required and decoded by its own fromJson.
    return ExecutionPolicy(
        reader.string(QStringLiteral("type")), reader.integer(QStringLiteral("version")),
        reader.string(QStringLiteral("id")), reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("summary")),
        reader.enumeration<CapabilityProfile>(QStringLiteral("baseProfile")),
        ExecutionPolicyExecution::fromJson(reader.object(QStringLiteral("execution"))),
        reader.enumeration<ExecutionAskBehavior>(QStringLiteral("askBeforeAction")),
        reader.list<ExecutionPathRule>(QStringLiteral("pathRules"),
                                       [](const QJsonValue& value) {
                                           return ExecutionPathRule::fromJson(
                                               json::toObject(value, QStringLiteral("pathRules")));
                                       }),
        ExecutionPolicyRules::fromJson(reader.object(QStringLiteral("tools"))),
        ExecutionPolicyRules::fromJson(reader.object(QStringLiteral("categories"))),
        ExecutionPolicyActivation::fromJson(reader.object(QStringLiteral("activation"))));
}

QJsonObject ExecutionPolicy::toJson() const
{
    // Path rules go out in list order, and type and version come from the private members, so a
    // decoded policy writes back the tag and version it was read with.
    QJsonArray rules;
    for (const ExecutionPathRule& rule : pathRules) {
        rules.append(rule.toJson());
    }
    return {{QStringLiteral("type"), m_type},
            {QStringLiteral("version"), m_version},
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("baseProfile"), rawValue(baseProfile)},
            {QStringLiteral("execution"), execution.toJson()},
            {QStringLiteral("askBeforeAction"), rawValue(askBeforeAction)},
            {QStringLiteral("pathRules"), rules},
            {QStringLiteral("tools"), tools.toJson()},
            {QStringLiteral("categories"), categories.toJson()},
            {QStringLiteral("activation"), activation.toJson()}};
}

} // namespace varrow

/*
 * Checks an ExecutionPolicy against fixed limits and throws an ExecutionPolicyError for the first
 * rule that fails. The checks run in a fixed order: contract type and version, id, title and
 * summary, path rules, tool and category lists, then the dangerous-mode safeguards. normalizedJSON
 * runs the same validation before writing canonical JSON, so it never serializes a policy that
 * fails these checks.
 */
#include "core/domain/ExecutionPolicy.h"
#include "core/domain/ExecutionPolicyError.h"

#include "base/JsonWriter.h"
#include "base/Text.h"

#include <QSet>

namespace varrow {

namespace {

using Kind = ExecutionPolicyError::Kind;

// Title and summary limits count graphemes through text::graphemeCount, not UTF-16 units.
constexpr qsizetype maximumTitleLength = 120;
constexpr qsizetype maximumSummaryLength = 500;
constexpr qsizetype maximumPathRules = 128;
// Applied to each allow and deny set after trimming, normalization and deduplication, so repeated
// entries in the raw list count once.
constexpr qsizetype maximumRuleEntries = 256;

// ^[a-z][a-z0-9_-]{1,63}$ over the whole text (no trailing line break slips through).
bool isValidID(const QString& id)
{
    // Length 2 to 64 means one leading letter plus 1 to 63 more characters; for example, "a" fails
    // and "ab" passes.
    if (id.size() < 2 || id.size() > 64) {
        return false;
    }
    auto lowercase = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    if (!lowercase(id.front())) {
        return false;
    }
    return std::all_of(id.begin() + 1, id.end(), [&](QChar c) {
        return lowercase(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               c == QLatin1Char('_') || c == QLatin1Char('-');
    });
}

bool isValidText(const QString& text, qsizetype maximumLength)
{
    return !text::trimmedWhitespaceAndNewlines(text).isEmpty() &&
           text::graphemeCount(text) <= maximumLength;
}

bool isValidPathRule(const ExecutionPathRule& rule)
{
    if (rule.path.isEmpty() || rule.path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    // Empty segments from repeated slashes are skipped, so "a//b" passes while "a/../b" is refused
    // for its ".." segment.
    const QStringList pieces = rule.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.contains(QStringLiteral(".."))) {
        return false;
    }
    // A well-formed path is not enough on its own; the rule must also grant at least one access
    // type.
    return !rule.access.isEmpty();
}

// Distinct trimmed entries. Canonically equivalent spellings are one entry, so a name cannot be
// allowed in one Unicode form and denied in another.
QSet<QString> entrySet(const QList<QString>& entries)
{
    QSet<QString> set;
    for (const QString& entry : entries) {
        set.insert(
            text::trimmedWhitespaceAndNewlines(entry).normalized(QString::NormalizationForm_C));
    }
    return set;
}

bool areValidRules(const ExecutionPolicyRules& rules)
{
    const QSet<QString> allow = entrySet(rules.allow);
    const QSet<QString> deny = entrySet(rules.deny);
    // An entry that is blank after trimming makes the whole list invalid. Overlap is tested after
    // normalization, so " Tool" in allow and "Tool" in deny conflict.
    return !allow.contains(QString()) && !deny.contains(QString()) && !allow.intersects(deny) &&
           allow.size() <= maximumRuleEntries && deny.size() <= maximumRuleEntries;
}

} // namespace

void ExecutionPolicy::validate() const
{
    if (m_type != currentType() || m_version != currentVersion) {
        throw ExecutionPolicyError(Kind::invalidContract);
    }
    if (!isValidID(id)) {
        throw ExecutionPolicyError(Kind::invalidID);
    }
    if (!isValidText(title, maximumTitleLength) || !isValidText(summary, maximumSummaryLength)) {
        throw ExecutionPolicyError(Kind::invalidText);
    }
    if (pathRules.isEmpty() || pathRules.size() > maximumPathRules ||
        !std::all_of(pathRules.begin(), pathRules.end(), isValidPathRule)) {
        throw ExecutionPolicyError(Kind::invalidPathRules);
    }
    if (!areValidRules(tools) || !areValidRules(categories)) {
        throw ExecutionPolicyError(Kind::invalidRules);
    }
    // Either arbitrary code or never asking requires all five safeguards. Only arbitrary code also
    // pins the activation duration to indefinite-until-stopped.
    if (execution.arbitraryCode || askBeforeAction == ExecutionAskBehavior::never) {
        if (!(activation.required && activation.visibleWarning && activation.stopControlRequired &&
              activation.revocable && activation.auditRequired)) {
            throw ExecutionPolicyError(Kind::missingDangerousSafeguards);
        }
        if (execution.arbitraryCode &&
            activation.duration != ExecutionPolicyActivation::indefiniteUntilStopped()) {
            throw ExecutionPolicyError(Kind::invalidDangerousDuration);
        }
    }
}

QString ExecutionPolicy::normalizedJSON() const
{
    // Throws before writing, so canonical text is produced only for a policy that passed every
    // check.
    validate();
    return QString::fromUtf8(json::write(toJson(), json::Style::canonical));
}

} // namespace varrow

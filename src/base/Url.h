#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace varrow {

// A URL exactly as it was written. The text is kept byte for byte and split into its RFC 3986
// parts without any normalisation (QUrl lowercases the scheme and host), so checks that compare a
// scheme, host or path compare what the user or the peer wrote, letter case included.
class Url {
public:
    struct QueryItem {
        QString name;
        std::optional<QString> value; // absent when the item has no "="

        friend bool operator==(const QueryItem&, const QueryItem&) = default;
    };

    // Absent unless `text` is an RFC 3986 URI reference: not empty, ASCII only, no space or other
    // excluded character, every "%" followed by two hex digits, a well-formed scheme, a numeric
    // port up to 65535, brackets only around an IP-literal host.
    static std::optional<Url> parse(const QString& text);

    // The whole text as written (Foundation's "absolute string").
    const QString& text() const { return m_text; }

    // As written, without the ":"; absent for a relative reference.
    const std::optional<QString>& scheme() const { return m_scheme; }
    // As written, without the brackets of an IP literal; absent when there is no authority or its
    // host is empty.
    const std::optional<QString>& host() const { return m_host; }
    // As written, without the "@"; absent when the authority has no "@" (present, perhaps empty,
    // whenever a user name or password is written).
    const std::optional<QString>& userInfo() const { return m_userInfo; }
    // As written, percent-encoding kept; empty when there is none.
    const QString& path() const { return m_path; }
    // As written, without the "?"; absent when the text has no "?".
    const std::optional<QString>& query() const { return m_query; }
    // As written, without the "#"; absent when the text has no "#".
    const std::optional<QString>& fragment() const { return m_fragment; }

    // The query split at "&", each item at its first "=", name and value percent-decoded ("+" stays
    // "+"). An item whose name or value is not UTF-8 once decoded keeps its raw name and has no
    // value. Absent when there is no query.
    std::optional<QList<QueryItem>> queryItems() const;

    // The same URL for the network layer (which may normalise it).
    QUrl toQUrl() const;

    // URLs compare by their text.
    friend bool operator==(const Url& a, const Url& b) { return a.m_text == b.m_text; }

private:
    Url() = default;

    QString m_text;
    std::optional<QString> m_scheme;
    std::optional<QString> m_host;
    std::optional<QString> m_userInfo;
    QString m_path;
    std::optional<QString> m_query;
    std::optional<QString> m_fragment;
};

} // namespace varrow

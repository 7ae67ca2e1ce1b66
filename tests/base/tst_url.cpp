/*
 * Checks Url::parse against table-driven cases. Accepted texts must round-trip exactly through
 * text() and split into scheme, host, path, query and fragment with letter case and percent
 * escapes left as written. Malformed texts, or texts the network layer cannot open, must give an
 * empty optional. Other slots check decoded query items, the QUrl handed to the network layer, and
 * where user info ends and the host begins. Parts are compared as std::optional<QString>, so an
 * absent part (none) differs from a present but empty one (some("")).
 */
#include "base/Url.h"

#include <QtTest>

using namespace varrow;

using OptionalText = std::optional<QString>;
// Registers the optional type with Qt's meta-type system so it can be a QTest data column and be
// read back by QTEST.
Q_DECLARE_METATYPE(OptionalText)

namespace {
// An absent part, expected wherever the parser finds no such part at all.
const OptionalText none;
OptionalText some(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// QtTest runs each slot once per row of the table that its matching _data slot builds.
class TestUrl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void partsKeepTheirLetterCase_data();
    void partsKeepTheirLetterCase();
    void refusesMalformedText_data();
    void refusesMalformedText();
    void queryItems();
    void networkForm();
    void userInfo_data();
    void userInfo();
};

void TestUrl::partsKeepTheirLetterCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalText>("scheme");
    QTest::addColumn<OptionalText>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<OptionalText>("query");
    QTest::addColumn<OptionalText>("fragment");

    QTest::newRow("https") << "https://api.example.com/api" << some("https")
                           << some("api.example.com") << "/api" << none << none;
    // Scheme and host keep their upper case, and the port 8443 appears in neither host() nor
    // path().
    QTest::newRow("upper case kept") << "HTTPS://API.Example.COM:8443/Api" << some("HTTPS")
                                     << some("API.Example.COM") << "/Api" << none << none;
    // The authority "oauth" is the host. The query drops its '?' and the fragment drops its '#'.
    QTest::newRow("custom scheme")
        << "com.brimfold.varrow://oauth/callback?code=a#top" << some("com.brimfold.varrow")
        << some("oauth") << "/callback" << some("code=a") << some("top");
    // A bracketed literal is reported without its brackets or the port that follows it.
    QTest::newRow("ipv6 literal") << "http://[::1]:8080/x" << some("http") << some("::1") << "/x"
                                  << none << none;
    // The user info and its '@' are not part of host().
    QTest::newRow("user info") << "https://user:pw@host/" << some("https") << some("host") << "/"
                               << none << none;
    QTest::newRow("ipv6 literal with IPv4 tail")
        << "http://[::ffff:192.0.2.1]/" << some("http") << some("::ffff:192.0.2.1") << "/" << none
        << none;
    QTest::newRow("future literal") << "http://[v7.a:b!]/" << some("http") << some("v7.a:b!")
                                    << "/" << none << none;
    // Three slashes give an empty authority, and host() reports it as absent rather than as an
    // empty string.
    QTest::newRow("empty host") << "file:///tmp/x" << some("file") << none << "/tmp/x" << none
                                << none;
    // Without "//" there is no authority, so everything after the colon is path, '@' included.
    QTest::newRow("no authority") << "mailto:someone@example.com" << some("mailto") << none
                                  << "someone@example.com" << none << none;
    // No colon comes before the first slash, so the text is relative: no scheme and no host.
    QTest::newRow("relative") << "a/b?c" << none << none << "a/b" << some("c") << none;
    QTest::newRow("empty query") << "https://h/p?" << some("https") << some("h") << "/p" << some("")
                                 << none;
    QTest::newRow("trailing slash kept")
        << "x://oauth/callback/" << some("x") << some("oauth") << "/callback/" << none << none;
    // %63 stays encoded in path(), so callers see the text exactly as it was written.
    QTest::newRow("percent kept") << "https://h/%63allback" << some("https") << some("h")
                                  << "/%63allback" << none << none;
}

void TestUrl::partsKeepTheirLetterCase()
{
    QFETCH(QString, text);
    const auto url = Url::parse(text);
    QVERIFY(url);
    // text() must return the input unchanged, so parsing never normalises anything.
    QCOMPARE(url->text(), text);
    QTEST(url->scheme(), "scheme");
    QTEST(url->host(), "host");
    QTEST(url->path(), "path");
    QTEST(url->query(), "query");
    QTEST(url->fragment(), "fragment");
    // Every accepted row must also give a QUrl that is valid.
    QVERIFY(url->toQUrl().isValid());
}

void TestUrl::refusesMalformedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("space") << "https://h/a b";
    QTest::newRow("leading space") << " https://h/";
    QTest::newRow("non-ascii") << QStringLiteral("https://h/\u00e9");
    QTest::newRow("bad percent") << "https://h/%zz";
    QTest::newRow("short percent") << "https://h/%4";
    QTest::newRow("two fragments") << "https://h/#a#b";
    QTest::newRow("quote") << "https://h/\"";
    QTest::newRow("backslash") << "https://h\\x";
    QTest::newRow("port not numeric") << "https://h:port/";
    QTest::newRow("port too large") << "https://h:65536/";
    QTest::newRow("unclosed literal") << "http://[::1/";
    QTest::newRow("bracket in path") << "https://h/[x]";
    QTest::newRow("bracket host not ipv6") << "http://[localhost]/";
    QTest::newRow("bracket in future literal") << "http://[v1.[]/";
    QTest::newRow("space in future literal") << "http://[v1.a%20b]/";
    QTest::newRow("future literal without version") << "http://[v.a]/";
    QTest::newRow("two gaps in ipv6") << "http://[1::2::3]/";
    QTest::newRow("nine ipv6 pieces") << "http://[1:2:3:4:5:6:7:8:9]/";
    QTest::newRow("five hex digits") << "http://[12345::]/";
    QTest::newRow("IPv4 tail with leading zero") << "http://[::ffff:01.2.3.4]/";
    QTest::newRow("IPv4 tail octet 256") << "http://[::ffff:1.2.3.256]/";
    QTest::newRow("IPv4 before the gap") << "http://[1.2.3.4::]/";
    QTest::newRow("zone identifier") << "http://[fe80::1%25eth0]/";
    // Valid RFC 3986 hosts that the network layer cannot open.
    QTest::newRow("sub-delimiter in host") << "http://a!b/";
    QTest::newRow("percent-encoded host") << "http://%41b/";
    QTest::newRow("empty host label") << "http://a..b/";
    // With no scheme, the colon puts "1a" where a scheme would go. A scheme cannot begin with a
    // digit, so the text is refused rather than read as a path.
    QTest::newRow("colon in first relative segment") << "1a:b";
    QTest::newRow("newline") << "https://h/\n";
}

void TestUrl::refusesMalformedText()
{
    QFETCH(QString, text);
    // Only the lack of a value is checked. No error detail is asked for.
    QCOMPARE(Url::parse(text).has_value(), false);
}

void TestUrl::queryItems()
{
    using Items = QList<Url::QueryItem>;
    // No '?' gives no item list at all, while a bare '?' gives an empty list.
    QCOMPARE(Url::parse("https://h/p")->queryItems(), std::nullopt);
    QCOMPARE(Url::parse("https://h/p?")->queryItems(), std::optional(Items{}));
    // Splitting on '&' gives seven pieces. a%20b decodes to "a b". The repeated name "code" keeps
    // both items in order. "flag" has no '=' and so no value, while "state=" has an empty one. In
    // "%3D+%2B" the '+' stays '+'. The piece between "&&" becomes one nameless item without a
    // value. %FF alone leaves "bad" without a value.
    const auto items = Url::parse("x://o/c?code=a%20b&code=second&flag&state=&e=%3D+%2B&&"
                                  "bad=%FF")
                           ->queryItems();
    QVERIFY(items);
    const Items expected{
        {"code", some("a b")}, {"code", some("second")}, {"flag", none},
        {"state", some("")},   {"e", some("=++")},       {"", none},
        {"bad", none},
    };
    QCOMPARE(items->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(items->at(i).name, expected[i].name);
        QCOMPARE(items->at(i).value, expected[i].value);
    }
}

void TestUrl::networkForm()
{
    // The QUrl must keep port 8080 and the encoded path.
    const auto url = Url::parse("http://127.0.0.1:8080/api/oauth/token?x=%20");
    QVERIFY(url);
    const QUrl network = url->toQUrl();
    QVERIFY(network.isValid());
    QCOMPARE(network.port(), 8080);
    QCOMPARE(network.path(QUrl::FullyEncoded), QStringLiteral("/api/oauth/token"));
    QVERIFY(*url == *Url::parse("http://127.0.0.1:8080/api/oauth/token?x=%20"));
    // Equality compares the text as written, so an upper-case scheme makes two otherwise equal
    // URLs differ.
    QVERIFY(!(*url == *Url::parse("HTTP://127.0.0.1:8080/api/oauth/token?x=%20")));
}

void TestUrl::userInfo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalText>("userInfo");
    QTest::addColumn<OptionalText>("host");
    // An '@' after the authority, in the path or the query, is not user info.
    QTest::newRow("none") << "https://host/a@b" << none << some("host");
    QTest::newRow("user and password")
        << "https://user:pw@host/" << some("user:pw") << some("host");
    QTest::newRow("user") << "https://user@host" << some("user") << some("host");
    // Anything before '@' counts as user info: ":pw" is kept, and "@host" gives present but empty
    // user info.
    QTest::newRow("password only") << "https://:pw@host" << some(":pw") << some("host");
    QTest::newRow("empty") << "https://@host" << some("") << some("host");
    QTest::newRow("in query") << "https://host/?a=b@c" << none << some("host");
    QTest::newRow("no authority") << "mailto:a@b" << none << none;
}

void TestUrl::userInfo()
{
    QFETCH(QString, text);
    const auto url = Url::parse(text);
    QVERIFY(url);
    QTEST(url->userInfo(), "userInfo");
    QTEST(url->host(), "host");
}

QTEST_GUILESS_MAIN(TestUrl)
#include "tst_url.moc"

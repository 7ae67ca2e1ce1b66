/*
 * Tests how a presentation envelope is validated and turned into a native tool library.
 * validEnvelope builds one envelope that passes: a matching contract and runtime, one tool-library
 * root with two tool-card children, and a document digest computed last. Each steps row applies
 * one mutation and expects either the library or a VarrowPresentationError of a given kind, with a
 * property key for invalidProperty; rows that break two things at once show which check wins.
 * Further cases cover the build's manifest digest constant, error equality and how a capability
 * title is shown.
 */
#include "core/local/VarrowNativePresentationContract.h"
#include "core/local/VarrowPresentationEnvelope.h"
#include "core/local/VarrowPresentationError.h"

#include <QtTest>

#include <functional>

using namespace varrow;
using Value = PortableTintrelValue;
using ErrorKind = VarrowPresentationError::Kind;

namespace {

// The accepted runtime of these tests; the build's own constant is checked separately.
const QString acceptedDigest = "sha256:" + QString(64, QLatin1Char('a'));
// Unlike acceptedDigest this has no sha256: prefix; the envelope's source digest and the root's
// sourceDigest prop both use this bare form, and adding the prefix is rejected.
const QString sourceDigest = QString(64, QLatin1Char('b'));

// A valid capability; the extra unlisted key is absent from the expected presentation, so keys
// outside the known set are ignored, and the default title gives every capability the same text.
Value capabilityValue(const QString& id, const QString& title = QStringLiteral("read files"))
{
    return Value::object({{"id", Value::string(id)},
                          {"title", Value::string(title)},
                          {"summary", Value::string("Reads files.")},
                          {"mode", Value::string("local")},
                          {"readOnly", Value::boolean(true)},
                          {"requiresConsent", Value::boolean(false)},
                          {"unlisted", Value::number(3)}});
}

Value strings(const QList<QString>& texts)
{
    Value::Array array;
    for (const QString& text : texts) {
        array.append(Value::string(text));
    }
    return Value::array(array);
}

// A tool-card block whose capabilityIds lists the same ids, in the same order, as its capability
// objects. Both cards in validEnvelope use the block id card and are still accepted, and the null
// extra prop does not appear in the result.
PortableTintrelBlock toolCard(const QString& blockID, const QString& moduleID,
                              const QList<QString>& capabilityIDs = {"cap.read", "cap.list"})
{
    Value::Array capabilities;
    for (const QString& id : capabilityIDs) {
        capabilities.append(capabilityValue(id));
    }
    return {blockID, "varrow.tool-card", std::nullopt,
            Value::Object{{"moduleId", Value::string(moduleID)},
                          {"title", Value::string("File tools")},
                          {"summary", Value::string("Work with files.")},
                          {"version", Value::number(2)},
                          {"platform", Value::string("linux")},
                          {"delivery", Value::string("embedded")},
                          {"activation", Value::string("on_invocation")},
                          {"capabilityIds", strings(capabilityIDs)},
                          {"capabilities", Value::array(capabilities)},
                          {"extra", Value::null()}},
            std::nullopt};
}

// The digest is taken after the blocks are filled in because it covers the whole document; the
// root's sourceDigest equals envelope.source.digest, and every steps row starts from this one
// accepted shape.
VarrowPresentationEnvelope validEnvelope()
{
    VarrowPresentationEnvelope envelope;
    envelope.type = "varrow.presentation-envelope.v1";
    // Renderer contract: schema, supported block types, unknown-block policy and action policy,
    // each varied by one steps row.
    envelope.rendererContract = {"varrow.native-tintrel.v1",
                                 {"varrow.tool-library", "varrow.tool-card"},
                                 "reject_document",
                                 "native_authority_only"};
    // Runtime: core version, manifest version, manifest digest (acceptedDigest) and validation
    // schema.
    envelope.tintrel = {"0.14.0", "varrow.native-tintrel.v1", acceptedDigest,
                        "tintrel.document-validation.v4"};
    envelope.source = {"varrow.tool-library.v1", sourceDigest};
    const PortableTintrelBlock root{
        "root", "varrow.tool-library", std::nullopt,
        Value::Object{{"title", Value::string("Tool library")},
                      {"summary", Value::string("Tools on this device.")},
                      {"sourceDigest", Value::string(sourceDigest)}},
        QList<PortableTintrelBlock>{toolCard("card", "files"), toolCard("card", "network", {"n"})}};
    envelope.document.blocks = QList<PortableTintrelBlock>{root};
    envelope.documentDigest = envelope.document.canonicalDigest();
    return envelope;
}

// These accessors dereference the optional blocks, props and children without checking, so a
// mutation must use them before, not after, resetting any of those.
PortableTintrelBlock& root(VarrowPresentationEnvelope& envelope)
{
    return (*envelope.document.blocks)[0];
}
Value::Object& rootProps(VarrowPresentationEnvelope& envelope)
{
    return *root(envelope).props;
}
PortableTintrelBlock& card(VarrowPresentationEnvelope& envelope, int index = 0)
{
    return (*root(envelope).children)[index];
}
Value::Object& cardProps(VarrowPresentationEnvelope& envelope, int index = 0)
{
    return *card(envelope, index).props;
}
void setCapabilities(VarrowPresentationEnvelope& envelope, const QList<Value>& capabilities)
{
    cardProps(envelope).insert("capabilities", Value::array(capabilities));
}

using Mutation = std::function<void(VarrowPresentationEnvelope&)>;

// What a row expects: the library, or the error (with the key of invalidProperty).
struct Outcome {
    // Empty when the library is expected or was produced.
    std::optional<ErrorKind> error;
    // The offending property for invalidProperty; empty for the other kinds and on success.
    QString key;
};

Outcome accepted()
{
    return {};
}
Outcome incompatible()
{
    return {ErrorKind::incompatibleContract, {}};
}
Outcome unsupported()
{
    return {ErrorKind::unsupportedDocument, {}};
}
Outcome invalid(const QString& key)
{
    return {ErrorKind::invalidProperty, key};
}

// Converts a validation run into an Outcome: success gives the empty Outcome, a
// VarrowPresentationError gives its kind and key; other exceptions are not caught.
Outcome outcomeOf(const VarrowPresentationEnvelope& envelope, const QString& accepted)
{
    try {
        envelope.nativeToolLibrary(accepted);
        return {};
    } catch (const VarrowPresentationError& error) {
        return {error.kind(), error.key()};
    }
}

} // namespace

// Registers both types with the metatype system so QTest data columns and QFETCH can hold them.
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(Outcome)

class TestToolLibraryValidator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validEnvelopeGivesTheLibrary();
    void steps_data();
    void steps();
    void buildConstant();
    void errorEquality();
    void displayTitle_data();
    void displayTitle();
};

void TestToolLibraryValidator::validEnvelopeGivesTheLibrary()
{
    const VarrowPresentationEnvelope envelope = validEnvelope();
    const NativeToolLibraryPresentation library = envelope.nativeToolLibrary(acceptedDigest);
    // The expected modules: capability entries keep id, title, summary, mode and the two booleans,
    // in card order, and drop the unlisted key.
    NativeToolModulePresentation files{
        "files",
        "File tools",
        "Work with files.",
        2,
        "linux",
        "embedded",
        "on_invocation",
        {{"cap.read", "read files", "Reads files.", "local", true, false},
         {"cap.list", "read files", "Reads files.", "local", true, false}}};
    NativeToolModulePresentation network = files;
    network.id = "network";
    network.capabilities = {{"n", "read files", "Reads files.", "local", true, false}};
    // The library also carries the envelope's document digest and the bare source digest.
    const NativeToolLibraryPresentation expected{"Tool library",
                                                 "Tools on this device.",
                                                 {files, network},
                                                 envelope.documentDigest,
                                                 sourceDigest};
    QCOMPARE(library, expected);
    // capabilityIDs lists a module's capability ids in the order of its capabilities.
    QCOMPARE(library.modules[0].capabilityIDs(), (QList<QString>{"cap.read", "cap.list"}));
}

void TestToolLibraryValidator::steps_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<Outcome>("outcome");
    const auto row = [](const char* name, Mutation mutation, Outcome outcome) {
        QTest::newRow(name) << mutation << outcome;
    };
    using E = VarrowPresentationEnvelope;

    // Contract and runtime.
    row(
        "valid", [](E&) {}, accepted());
    row(
        "envelope type", [](E& e) { e.type = "varrow.presentation-envelope.v2"; }, incompatible());
    row(
        "renderer schema", [](E& e) { e.rendererContract.schema = "varrow.native-tintrel.v2"; },
        incompatible());
    // The contract mismatch wins over a document with no blocks, so the contract is checked before
    // the document shape.
    row(
        "wrong schema and malformed document",
        [](E& e) {
            e.rendererContract.schema = "other";
            e.document.blocks.reset();
        },
        incompatible());
    row(
        "unknown-block policy",
        [](E& e) { e.rendererContract.unknownBlockPolicy = "ignore_block"; }, incompatible());
    row(
        "action policy", [](E& e) { e.rendererContract.actionPolicy = "runner_authority"; },
        incompatible());
    row(
        "core version", [](E& e) { e.tintrel.coreVersion = "0.14.1"; }, incompatible());
    row(
        "manifest version", [](E& e) { e.tintrel.manifestVersion = "varrow.native-tintrel.v2"; },
        incompatible());
    row(
        "manifest digest",
        [](E& e) { e.tintrel.manifestDigest = "sha256:" + QString(64, QLatin1Char('f')); },
        incompatible());
    // An upper-cased copy of the accepted digest is refused, so the comparison is case-sensitive.
    row(
        "manifest digest in upper case",
        [](E& e) { e.tintrel.manifestDigest = e.tintrel.manifestDigest.toUpper(); },
        incompatible());
    row(
        "validation schema",
        [](E& e) { e.tintrel.validationSchema = "tintrel.document-validation.v3"; },
        incompatible());
    // These rows all set documentDigest themselves, so steps keeps their value instead of
    // resealing; only the exact lower-case digest of the current document, with nothing appended,
    // passes.
    row(
        "document digest in upper case",
        [](E& e) { e.documentDigest = "sha256:" + e.documentDigest.mid(7).toUpper(); },
        incompatible());
    row(
        "document digest with a final line feed", [](E& e) { e.documentDigest += "\n"; },
        incompatible());
    row(
        "document digest mismatch",
        [](E& e) { e.documentDigest = "sha256:" + QString(64, QLatin1Char('0')); }, incompatible());
    // The canonical digest of an empty document is well formed but belongs to different content.
    row(
        "document digest of another document",
        [](E& e) { e.documentDigest = PortableTintrelDocument().canonicalDigest(); },
        incompatible());
    row(
        "source type", [](E& e) { e.source.type = "varrow.tool-library.v2"; }, incompatible());
    row(
        "source digest with prefix", [](E& e) { e.source.digest = "sha256:" + sourceDigest; },
        incompatible());
    // Dropping one character leaves 63 characters after no prefix, which fails the shape check.
    row(
        "source digest too short", [](E& e) { e.source.digest.chop(1); }, incompatible());
    // "$" matches before a final line terminator: the pattern passes, the shape check comes
    // first, and the root's digest would not match it later anyway.
    row(
        "source digest with a final line feed and two roots",
        [](E& e) {
            e.source.digest += "\n";
            e.document.blocks->append(root(e));
        },
        unsupported());
    // Like a single line feed, a final CR LF passes the shape check, so the empty document is what
    // gets reported.
    row(
        "source digest with a final CR LF and no root",
        [](E& e) {
            e.source.digest += "\r\n";
            e.document.blocks->clear();
        },
        unsupported());
    // Two line feeds are not a single final terminator, so the shape check fails before the empty
    // document is seen.
    row(
        "source digest with two final line feeds and no root",
        [](E& e) {
            e.source.digest += "\n\n";
            e.document.blocks->clear();
        },
        incompatible());
    // With a valid document, the line feed passes the shape check but the root's sourceDigest has
    // none, so the later comparison reports an incompatible contract.
    row(
        "source digest with a final line feed", [](E& e) { e.source.digest += "\n"; },
        incompatible());
    // Only the presence of both required block types matters: extra or repeated entries are
    // accepted, and leaving out the tool card is refused.
    row(
        "supported blocks with a third",
        [](E& e) { e.rendererContract.supportedBlocks.append("varrow.other"); }, accepted());
    row(
        "supported blocks repeated",
        [](E& e) {
            e.rendererContract.supportedBlocks = {"varrow.tool-card", "varrow.tool-card",
                                                  "varrow.tool-library"};
        },
        accepted());
    row(
        "supported blocks without the tool card",
        [](E& e) {
            e.rendererContract.supportedBlocks = {"varrow.tool-library", "x"};
        },
        incompatible());

    // Document shape.
    row(
        "two roots", [](E& e) { e.document.blocks->append(root(e)); }, unsupported());
    row(
        "no root", [](E& e) { e.document.blocks->clear(); }, unsupported());
    row(
        "no blocks", [](E& e) { e.document.blocks.reset(); }, unsupported());
    row(
        "root of another type", [](E& e) { root(e).type = "varrow.tool-card"; }, unsupported());
    // Even an empty slot string counts as a slot.
    row(
        "root with a slot", [](E& e) { root(e).slot = ""; }, unsupported());

    // Root properties.
    row(
        "root without props", [](E& e) { root(e).props.reset(); }, invalid("title"));
    // Text props may not start or end with whitespace, and U+2028 counts as whitespace here.
    row(
        "root title with a trailing space",
        [](E& e) { rootProps(e).insert("title", Value::string("Tools ")); }, invalid("title"));
    row(
        "root title with a leading line separator",
        [](E& e) { rootProps(e).insert("title", Value::string(QString(QChar(0x2028)) + "T")); },
        invalid("title"));
    row(
        "root title as a number", [](E& e) { rootProps(e).insert("title", Value::number(1)); },
        invalid("title"));
    // Root props are validated before the root's digest is compared with the source, so the
    // missing summary is reported, not the digest mismatch.
    row(
        "root without summary and with another source digest",
        [](E& e) {
            rootProps(e).remove("summary");
            rootProps(e).insert("sourceDigest", Value::string(QString(64, QLatin1Char('c'))));
        },
        invalid("summary"));
    // A well-formed root digest that differs from envelope.source.digest is a contract mismatch,
    // not a property error.
    row(
        "root source digest differs",
        [](E& e) {
            rootProps(e).insert("sourceDigest", Value::string(QString(64, QLatin1Char('c'))));
        },
        incompatible());
    // The root prop's shape check rejects a trailing line feed that the envelope's source digest
    // check lets through.
    row(
        "root source digest with a trailing line feed",
        [](E& e) { rootProps(e).insert("sourceDigest", Value::string(sourceDigest + "\n")); },
        invalid("sourceDigest"));

    // Modules.
    row(
        "root without children", [](E& e) { root(e).children.reset(); }, accepted());
    row(
        "card of another type", [](E& e) { card(e).type = "varrow.tool-library"; }, unsupported());
    row(
        "card with a slot", [](E& e) { card(e).slot = "side"; }, unsupported());
    // Cards must be leaves: a child block is unsupported, while an empty children list is
    // accepted.
    row(
        "card with a child", [](E& e) { card(e).children = QList{card(e, 1)}; }, unsupported());
    row(
        "card with empty children", [](E& e) { card(e).children = QList<PortableTintrelBlock>(); },
        accepted());
    row(
        "two cards with one module id",
        [](E& e) { cardProps(e, 1).insert("moduleId", Value::string("files")); }, unsupported());
    // Module ids are compared under canonical equivalence, so a precomposed and a decomposed form
    // of the same text count as one id.
    row(
        "two cards with canonically equivalent module ids",
        [](E& e) {
            cardProps(e, 0).insert("moduleId", Value::string(QString::fromUtf8("caf\u00e9")));
            cardProps(e, 1).insert("moduleId", Value::string(QString::fromUtf8("cafe\u0301")));
        },
        unsupported());
    // Version must be a positive whole number: 1.0 passes, while 0, 1.5, text, 2^63 (one past the
    // largest qint64) and a missing value are refused.
    row(
        "version 1.0", [](E& e) { cardProps(e).insert("version", Value::number(1.0)); },
        accepted());
    row(
        "version 0", [](E& e) { cardProps(e).insert("version", Value::number(0)); },
        invalid("version"));
    row(
        "version 1.5", [](E& e) { cardProps(e).insert("version", Value::number(1.5)); },
        invalid("version"));
    row(
        "version as text", [](E& e) { cardProps(e).insert("version", Value::string("1")); },
        invalid("version"));
    row(
        "version 2^63",
        [](E& e) { cardProps(e).insert("version", Value::number(9223372036854775808.0)); },
        invalid("version"));
    row(
        "version missing", [](E& e) { cardProps(e).remove("version"); }, invalid("version"));
    row(
        "delivery on demand",
        [](E& e) { cardProps(e).insert("delivery", Value::string("on_demand")); }, accepted());
    row(
        "delivery unknown", [](E& e) { cardProps(e).insert("delivery", Value::string("remote")); },
        invalid("delivery"));
    // With delivery left as embedded, activation on_demand is reported under the delivery key, not
    // under activation.
    row(
        "activation on demand",
        [](E& e) { cardProps(e).insert("activation", Value::string("on_demand")); },
        invalid("delivery"));
    // Empty text is refused, as for platform and capability mode below.
    row(
        "activation empty", [](E& e) { cardProps(e).insert("activation", Value::string("")); },
        invalid("activation"));
    // capabilityIds must match the ids of capabilities in count and order; empty lists on both
    // sides match.
    row(
        "capability ids and capabilities empty",
        [](E& e) {
            cardProps(e).insert("capabilityIds", Value::array({}));
            setCapabilities(e, {});
        },
        accepted());
    row(
        "capability ids out of order",
        [](E& e) {
            cardProps(e).insert("capabilityIds", strings({"cap.list", "cap.read"}));
        },
        invalid("capabilities"));
    row(
        "capability ids shorter",
        [](E& e) { cardProps(e).insert("capabilityIds", strings({"cap.read"})); },
        invalid("capabilities"));
    // Repeats are refused even when both lists agree, and canonically equivalent ids within one
    // card count as repeats.
    row(
        "capability id repeated",
        [](E& e) {
            cardProps(e).insert("capabilityIds", strings({"cap.read", "cap.read"}));
            setCapabilities(e, {capabilityValue("cap.read"), capabilityValue("cap.read")});
        },
        invalid("capabilities"));
    row(
        "capability ids canonically equivalent",
        [](E& e) {
            const QString composed = QString::fromUtf8("caf\u00e9");
            const QString decomposed = QString::fromUtf8("cafe\u0301");
            cardProps(e).insert("capabilityIds", strings({composed, decomposed}));
            setCapabilities(e, {capabilityValue(composed), capabilityValue(decomposed)});
        },
        invalid("capabilities"));
    // A listed id matches its capability under canonical equivalence, so the precomposed and
    // decomposed forms pair up.
    row(
        "capability ids listing an equivalent form",
        [](E& e) {
            cardProps(e).insert("capabilityIds", strings({QString::fromUtf8("cafe\u0301")}));
            setCapabilities(e, {capabilityValue(QString::fromUtf8("caf\u00e9"))});
        },
        accepted());
    // A non-text id is reported under capabilityIds, while a capability that is not an object is
    // reported under capabilities.
    row(
        "capability id that is not text",
        [](E& e) { cardProps(e).insert("capabilityIds", Value::array({Value::number(1)})); },
        invalid("capabilityIds"));
    row(
        "capability that is not an object",
        [](E& e) { setCapabilities(e, {Value::string("cap.read")}); }, invalid("capabilities"));
    row(
        "capabilities missing", [](E& e) { cardProps(e).remove("capabilities"); },
        invalid("capabilities"));
    // Each capability's own fields are checked before the id list is compared, so the padded title
    // wins over the mismatched ids.
    row(
        "capability breaking a rule is reported first",
        [](E& e) {
            cardProps(e).insert("capabilityIds", strings({"other"}));
            setCapabilities(e, {capabilityValue("cap.read", " padded")});
        },
        invalid("title"));
    // Capability booleans must be JSON booleans and requiresConsent must be present; the second
    // capability stays valid so only the first can fail.
    row(
        "capability readOnly as text",
        [](E& e) {
            Value::Object capability = *capabilityValue("cap.read").asObject();
            capability.insert("readOnly", Value::string("true"));
            setCapabilities(e, {Value::object(capability), capabilityValue("cap.list")});
        },
        invalid("readOnly"));
    row(
        "capability without requiresConsent",
        [](E& e) {
            Value::Object capability = *capabilityValue("cap.read").asObject();
            capability.remove("requiresConsent");
            setCapabilities(e, {Value::object(capability), capabilityValue("cap.list")});
        },
        invalid("requiresConsent"));
    row(
        "capability mode empty",
        [](E& e) {
            Value::Object capability = *capabilityValue("cap.read").asObject();
            capability.insert("mode", Value::string(""));
            setCapabilities(e, {Value::object(capability), capabilityValue("cap.list")});
        },
        invalid("mode"));
    row(
        "card title with a trailing space",
        [](E& e) { cardProps(e).insert("title", Value::string("File tools ")); }, invalid("title"));
    row(
        "card platform empty", [](E& e) { cardProps(e).insert("platform", Value::string("")); },
        invalid("platform"));
    row(
        "card without module id", [](E& e) { cardProps(e).remove("moduleId"); },
        invalid("moduleId"));
    // Every card is validated, not only the first.
    row(
        "second card broken", [](E& e) { cardProps(e, 1).remove("summary"); }, invalid("summary"));
}

void TestToolLibraryValidator::steps()
{
    QFETCH(Mutation, mutation);
    QFETCH(Outcome, outcome);
    VarrowPresentationEnvelope envelope = validEnvelope();
    const QString sealed = envelope.documentDigest;
    mutation(envelope);
    // When a mutation left the digest alone, it is recomputed for the changed document, so the row
    // tests its own change rather than a stale digest; rows that set documentDigest keep their
    // value.
    if (envelope.documentDigest == sealed) {
        envelope.documentDigest = envelope.document.canonicalDigest();
    }
    // Validation always runs against acceptedDigest, the manifest digest validEnvelope sets.
    const Outcome actual = outcomeOf(envelope, acceptedDigest);
    QCOMPARE(actual.error, outcome.error);
    QCOMPARE(actual.key, outcome.key);
}

// The build's manifest digest is either well formed, 71 characters being the sha256: prefix plus
// 64 more, so the default call must equal a call that passes it explicitly, or empty, in which
// case nothing is accepted.
void TestToolLibraryValidator::buildConstant()
{
    const QString constant = VarrowNativePresentationContract::manifestDigest();
    VarrowPresentationEnvelope envelope = validEnvelope();
    envelope.tintrel.manifestDigest = constant;
    const bool wellFormed = constant.size() == 71 && constant.startsWith("sha256:");
    if (wellFormed) {
        QCOMPARE(envelope.nativeToolLibrary(), envelope.nativeToolLibrary(constant));
    } else {
        // Unset: no runtime is accepted, not even one that repeats the empty value.
        QCOMPARE(constant, QString());
        QCOMPARE(outcomeOf(envelope, constant).error,
                 std::optional(ErrorKind::incompatibleContract));
        try {
            envelope.nativeToolLibrary();
            QFAIL("accepted without a manifest digest");
        } catch (const VarrowPresentationError& error) {
            QCOMPARE(error, VarrowPresentationError::incompatibleContract());
        }
    }
    // A malformed accepted digest accepts nothing.
    envelope.tintrel.manifestDigest = "sha256:abc";
    QCOMPARE(outcomeOf(envelope, "sha256:abc").error,
             std::optional(ErrorKind::incompatibleContract));
}

// invalidProperty errors are equal only with the same key; incompatibleContract errors are equal
// whatever text they carry; errors of different kinds differ; unsupportedDocument has no
// description.
void TestToolLibraryValidator::errorEquality()
{
    QCOMPARE(VarrowPresentationError::invalidProperty("title"),
             VarrowPresentationError::invalidProperty("title"));
    QVERIFY(VarrowPresentationError::invalidProperty("title") !=
            VarrowPresentationError::invalidProperty("summary"));
    QCOMPARE(VarrowPresentationError::incompatibleContract("a"),
             VarrowPresentationError::incompatibleContract("b"));
    QVERIFY(VarrowPresentationError::incompatibleContract() !=
            VarrowPresentationError::unsupportedDocument());
    QCOMPARE(VarrowPresentationError::unsupportedDocument().description(), std::nullopt);
}

// Only the first character is upper-cased, by its full upper-case mapping, which can lengthen the
// text or differ from title case, and combining marks stay after it. Titles starting with either
// exempt word, in exactly that case and with no mark after it, stay unchanged, as do an empty
// title, one already upper case and one starting with a digit.
void TestToolLibraryValidator::displayTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("macOS") << "macOS settings"
                           << "macOS settings";
    QTest::newRow("npm") << "npm audit"
                         << "npm audit";
    QTest::newRow("npm prefix of a word") << "npmx"
                                          << "npmx";
    QTest::newRow("macos in lower case") << "macos"
                                         << "Macos";
    QTest::newRow("accent on the S of macOS")
        << QString::fromUtf8("macOS\u0301") << QString::fromUtf8("MacOS\u0301");
    QTest::newRow("lower-case letter") << "read files"
                                       << "Read files";
    QTest::newRow("already upper case") << "Read"
                                        << "Read";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("digit") << "1password"
                           << "1password";
    QTest::newRow("sharp s lengthens") << QString::fromUtf8("\u00dfe") << QString::fromUtf8("SSe");
    QTest::newRow("n preceded by apostrophe lengthens")
        << QString::fromUtf8("\u0149a") << QString::fromUtf8("\u02bcNa");
    QTest::newRow("decomposed accent stays with its letter")
        << QString::fromUtf8("e\u0301clair") << QString::fromUtf8("E\u0301clair");
    QTest::newRow("upper case, not title case")
        << QString::fromUtf8("\u01c6ab") << QString::fromUtf8("\u01c4ab");
    QTest::newRow("only the first character") << "élan élan"
                                              << "Élan élan";
}

void TestToolLibraryValidator::displayTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    // Only the title varies between rows; the other fields are fixed.
    const NativeToolCapabilityPresentation capability{"id", title, "s", "m", false, false};
    QCOMPARE(capability.displayTitle(), shown);
}

QTEST_GUILESS_MAIN(TestToolLibraryValidator)
#include "tst_toollibraryvalidator.moc"

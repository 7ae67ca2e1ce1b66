/*
 * Checks the presentation controller and the records its envelope decodes into. It covers the
 * request path and token, decode failures surfaced as invalidResponse, and record key rules
 * through the RecordRows tables. Most of it checks PortableTintrelDocument's canonical text and
 * digest against golden values. That canonical text sorts keys, drops null or undefined members
 * and writes numbers as JavaScript's JSON.stringify does. The digest is "sha256:" followed by hex.
 */
#include "core/local/URLSessionLocalPresentationController.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/Coroutines.h"
#include "support/LocalRunnerFixture.h"
#include "support/RecordRows.h"

#include <QJsonArray>
#include <QtTest>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;
using test::LocalRunnerFixture;
using test::ScriptedReply;

namespace {

QJsonObject rendererJson()
{
    return {{"schema", "varrow.native-tintrel.v1"},
            {"supportedBlocks", QJsonArray{"varrow.tool-library", "varrow.tool-card"}},
            {"unknownBlockPolicy", "reject_document"},
            {"actionPolicy", "native_authority_only"}};
}

QJsonObject runtimeJson()
{
    // The digest strings are only repeated letters; nothing here checks them against the
    // documents.
    return {{"coreVersion", "0.14.0"},
            {"manifestVersion", "varrow.native-tintrel.v1"},
            {"manifestDigest", "sha256:" + QString(64, QLatin1Char('c'))},
            {"validationSchema", "tintrel.document-validation.v4"}};
}

QJsonObject sourceJson()
{
    return {{"type", "varrow.tool-library.v1"}, {"digest", QString(64, QLatin1Char('d'))}};
}

QJsonObject blockJson()
{
    // The props mix a fractional number, a boolean and the string "1" so decoding can show each
    // kind is kept; the child holds only id and type, the two keys a block row lists.
    return {{"id", "root"},
            {"type", "varrow.tool-library"},
            {"slot", "main"},
            {"props", QJsonObject{{"title", "Tools"}, {"n", 1.5}, {"flag", true}, {"one", "1"}}},
            {"children", QJsonArray{QJsonObject{{"id", "c"}, {"type", "varrow.tool-card"}}}}};
}

QJsonObject documentJson()
{
    // The document holds only blocks, and records_data lists no keys for it.
    return {{"blocks", QJsonArray{blockJson()}}};
}

QJsonObject envelopeJson()
{
    return {{"type", "varrow.presentation-envelope.v1"},
            {"rendererContract", rendererJson()},
            {"tintrel", runtimeJson()},
            {"document", documentJson()},
            {"documentDigest", "sha256:" + QString(64, QLatin1Char('e'))},
            {"source", sourceJson()}};
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

PortableTintrelDocument documentFrom(const QByteArray& text)
{
    // Parses the text into an object and decodes it as a document without going through the
    // controller.
    return PortableTintrelDocument::fromJson(json::parseObject(text));
}

} // namespace

class TestPresentationEnvelope : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toolLibraryRequest();
    void undecodableEnvelope_data();
    void undecodableEnvelope();
    void records_data();
    void records();
    void valuesKeepTheirKind();
    void goldenDigests_data();
    void goldenDigests();
    void digestIgnoresWhatTheRecordDoesNotHold();
    void unencodableNumberPropagates();
};

void TestPresentationEnvelope::toolLibraryRequest()
{
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(bytes(envelopeJson())));
    URLSessionLocalPresentationController controller(fixture.port());
    // test::await returns the envelope or rethrows the controller's error.
    const VarrowPresentationEnvelope envelope =
        test::await(controller.toolLibrary(fixture.stateDirectory()));
    // Unchecked and unchanged: the digest above is not the document's.
    QCOMPARE(envelope, VarrowPresentationEnvelope::fromJson(envelopeJson()));
    // The 'e'-filled digest is kept as sent even though it is not the document's canonical digest.
    QCOMPARE(envelope.documentDigest, "sha256:" + QString(64, QLatin1Char('e')));
    QCOMPARE(fixture.server().requests().size(), 1);
    // The token file name is given here as a literal.
    LocalRunnerFixture::verifyRequest(fixture.server().requests()[0], "GET",
                                      "/api/v1/app/presentation/tool-library", "runner-token",
                                      std::nullopt);
}

void TestPresentationEnvelope::undecodableEnvelope_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Each row takes a valid envelope and removes one required thing, at the top level, in a block
    // and in a nested child.
    QJsonObject noSource = envelopeJson();
    noSource.remove("source");
    QJsonObject blockWithoutId = envelopeJson();
    QJsonObject block = blockJson();
    block.remove("id");
    blockWithoutId.insert("document", QJsonObject{{"blocks", QJsonArray{block}}});
    QJsonObject childWithoutType = envelopeJson();
    QJsonObject parent = blockJson();
    parent.insert("children", QJsonArray{QJsonObject{{"id", "c"}}});
    childWithoutType.insert("document", QJsonObject{{"blocks", QJsonArray{parent}}});
    QTest::newRow("without source") << bytes(noSource);
    QTest::newRow("block without id") << bytes(blockWithoutId);
    QTest::newRow("nested block without type") << bytes(childWithoutType);
    // 1e400 is beyond the largest double (about 1.8e308), so the reply fails before any field is
    // read and still surfaces as invalidResponse.
    QTest::newRow("number beyond a double") << QByteArray(R"({"type":1e400})");
}

void TestPresentationEnvelope::undecodableEnvelope()
{
    QFETCH(QByteArray, reply);
    LocalRunnerFixture fixture;
    fixture.server().enqueue(ScriptedReply::json(reply));
    URLSessionLocalPresentationController controller(fixture.port());
    try {
        test::await(controller.toolLibrary(fixture.stateDirectory()));
        // Reached only if decoding succeeded, which fails the row.
        QFAIL("decoded");
    } catch (const LocalExecutionPolicyControlError& error) {
        QCOMPARE(error.kind(), Kind::invalidResponse);
    }
}

void TestPresentationEnvelope::records_data()
{
    test::addRecordColumns();
    test::addRecordRows(
        "envelope", test::recordReader<VarrowPresentationEnvelope>(), envelopeJson(),
        {"type", "rendererContract", "tintrel", "document", "documentDigest", "source"});
    test::addRecordRows("renderer contract", test::recordReader<VarrowNativeRendererContract>(),
                        rendererJson(),
                        {"schema", "supportedBlocks", "unknownBlockPolicy", "actionPolicy"});
    test::addRecordRows("runtime", test::recordReader<VarrowTintrelRuntimeContract>(),
                        runtimeJson(),
                        {"coreVersion", "manifestVersion", "manifestDigest", "validationSchema"});
    test::addRecordRows("source", test::recordReader<VarrowPresentationSource>(), sourceJson(),
                        {"type", "digest"});
    test::addRecordRows("block", test::recordReader<PortableTintrelBlock>(), blockJson(),
                        {"id", "type"});
    // No keys are listed because blocks may be absent.
    test::addRecordRows("document", test::recordReader<PortableTintrelDocument>(), documentJson(),
                        {});
}

void TestPresentationEnvelope::records()
{
    test::checkRecordRow();
}

void TestPresentationEnvelope::valuesKeepTheirKind()
{
    // One prop for each JSON kind, including nested arrays and objects with empty members.
    const PortableTintrelBlock block = PortableTintrelBlock::fromJson(json::parseObject(
        R"({"id":"b","type":"t","props":{"t":true,"one":1,"oneDotZero":1.0,"text":"1",)"
        R"("none":null,"list":[false,0,"",[],{}],"map":{"k":null}}})"));
    using Value = PortableTintrelValue;
    // Both 1 and 1.0 become number(1), so the spelling of a number is not kept, while true and "1"
    // keep their own kinds.
    const Value::Object expected{
        {"t", Value::boolean(true)},
        {"one", Value::number(1)},
        {"oneDotZero", Value::number(1)},
        {"text", Value::string("1")},
        {"none", Value::null()},
        {"list", Value::array({Value::boolean(false), Value::number(0), Value::string(""),
                               Value::array({}), Value::object({})})},
        {"map", Value::object({{"k", Value::null()}})},
    };
    QCOMPARE(block.props, std::optional(expected));
    QCOMPARE(block.props->value("t").kind(), Value::Kind::boolean);
    // Values of different kinds never compare equal, even when JSON would treat them as alike.
    QVERIFY(Value::boolean(true) != Value::number(1));
    QVERIFY(Value::string("1") != Value::number(1));
    // A slot, props or children given as null are absent.
    const PortableTintrelBlock nulls = PortableTintrelBlock::fromJson(
        json::parseObject(R"({"id":"b","type":"t","slot":null,"props":null,"children":null})"));
    // A null slot, props or children become std::nullopt, not empty values.
    QCOMPARE(nulls, (PortableTintrelBlock{"b", "t", std::nullopt, std::nullopt, std::nullopt}));
    // Encoding and decoding again must reproduce the block exactly.
    QCOMPARE(PortableTintrelBlock::fromJson(block.toJson()), block);
}

void TestPresentationEnvelope::goldenDigests_data()
{
    // Expected texts and digests computed independently with JavaScript's JSON.stringify over
    // the same documents with their keys sorted.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QString>("digest");
    // The first two rows share a digest because both canonical texts are {}.
    QTest::newRow("empty document")
        << QByteArray("{}") << QByteArray("{}")
        << "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
    QTest::newRow("blocks null is absent")
        << QByteArray(R"({"blocks":null})") << QByteArray("{}")
        << "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
    // An empty array is kept, unlike a null.
    QTest::newRow("blocks empty")
        << QByteArray(R"({"blocks":[]})") << QByteArray(R"({"blocks":[]})")
        << "sha256:6265055fb526dd105a7b3bb34ad42c83cbfe47d8a1ed82de234687ee92df4d2c";
    // Keys sort by code unit, so "Beta" (0x42) comes before "_u" (0x5F) and "alpha" (0x61); the
    // unknown "extra" and the null slot are dropped, while an empty children list and empty props
    // are kept.
    QTest::newRow("nested props in sorted order")
        << QByteArray(R"({"blocks":[{"type":"t","id":"b1","extra":1,"slot":null,"props":)"
                      R"({"zeta":{"b":1,"a":[{"y":null,"x":true}]},"alpha":"s","Beta":false,)"
                      R"("_u":[]},"children":[{"id":"c","type":"u","children":[],"props":{}}]}]})")
        << QByteArray(R"({"blocks":[{"children":[{"children":[],"id":"c","props":{},"type":"u"}],)"
                      R"("id":"b1","props":{"Beta":false,"_u":[],"alpha":"s","zeta":{"a":)"
                      R"([{"x":true,"y":null}],"b":1}},"type":"t"}]})")
        << "sha256:49af9733e3651d31d9d112a96744c957667fbb2eb126f712dd25b77f4ebc305e";
    // 1.0 is written as 1, -0 as 0 and -1.0 as -1.
    QTest::newRow("1.0 written as 1, -0 as 0")
        << QByteArray(
               R"({"blocks":[{"id":"n","type":"t","props":{"a":1.0,"b":1,"c":-0,"d":-1.0}}]})")
        << QByteArray(R"({"blocks":[{"id":"n","props":{"a":1,"b":1,"c":0,"d":-1},"type":"t"}]})")
        << "sha256:bfb9ee1eaa18751ee7af715396227614765ef3565297fda9234bc8f70e9e00d1";
    // 1e21 switches to exponent form as 1e+21, while 1e15 stays plain; 2^60 prints as its shortest
    // round-trip digits, 1152921504606847000, and 2^53+1 (9007199254740993) rounds to
    // 9007199254740992.
    QTest::newRow("large numbers")
        << QByteArray(R"({"blocks":[{"id":"n","type":"t","props":{"a":1e21,)"
                      R"("b":1152921504606846976,"c":123456789012345678901234567890,)"
                      R"("d":999999999999999,"e":1000000000000000,"f":9007199254740993,)"
                      R"("g":-1e300}}]})")
        << QByteArray(R"({"blocks":[{"id":"n","props":{"a":1e+21,"b":1152921504606847000,)"
                      R"("c":1.2345678901234568e+29,"d":999999999999999,"e":1000000000000000,)"
                      R"("f":9007199254740992,"g":-1e+300},"type":"t"}]})")
        << "sha256:3751ecfcbecd7286b5026d47664d25a24fb1db7cb5a27d34634c3761f2c29109";
    // 1.5e-7 stays in exponent form because it is below 1e-6, while -0.000001 stays plain;
    // 0.30000000000000004 and the smallest subnormal 5e-324 keep every digit.
    QTest::newRow("fractional numbers")
        << QByteArray(R"({"blocks":[{"id":"n","type":"t","props":{"a":0.1,"b":1.5e-7,)"
                      R"("c":123.456,"d":-0.000001,"e":0.30000000000000004,"f":5e-324}}]})")
        << QByteArray(R"({"blocks":[{"id":"n","props":{"a":0.1,"b":1.5e-7,"c":123.456,)"
                      R"("d":-0.000001,"e":0.30000000000000004,"f":5e-324},"type":"t"}]})")
        << "sha256:a418d77ffb3d2a2ffeb8bbd2f9bb29fdc06b8e9e73895e9da10804ec6853e29d";
    QTest::newRow("control characters in strings")
        << QByteArray(R"({"blocks":[{"id":"n","type":"t","props":{"s":"a\u0001b\n\t\"q\\/)"
                      R"(\u007f\u2028é\u001f\b\f\r","k\u0002":"x"}}]})")
        << QByteArray(R"({"blocks":[{"id":"n","props":{"k\u0002":"x","s":"a\u0001b\n\t\"q\\/)"
                      "\x7f\xe2\x80\xa8\xc3\xa9"
                      R"(\u001f\b\f\r"},"type":"t"}]})")
        << "sha256:6cda4fc07d712fd355be34d1d8f5055ce9777569d3ff726c8ff739f0e747e831";
}

void TestPresentationEnvelope::goldenDigests()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, digest);
    const PortableTintrelDocument document = documentFrom(reply);
    // The text is checked first, so a mismatch there points at formatting rather than at hashing.
    QCOMPARE(document.canonicalText(), canonical);
    QCOMPARE(document.canonicalDigest(), digest);
}

void TestPresentationEnvelope::digestIgnoresWhatTheRecordDoesNotHold()
{
    // Baseline digest for the variants below.
    const QString digest =
        documentFrom(R"({"blocks":[{"id":"a","type":"t","props":{"x":[1,2],"y":{"q":1,"p":2}}}]})")
            .canonicalDigest();
    // Other member order, whitespace, an undefined member, a null slot: the same document.
    const QByteArray variants[] = {
        R"( { "blocks" : [ { "props" : { "y" : { "p" : 2 , "q" : 1 } , "x" : [ 1 , 2.0 ] } ,)"
        R"( "type" : "t" , "id" : "a" } ] } )",
        R"({"blocks":[{"id":"a","type":"t","slot":null,"note":"dropped","props":{"x":[1,2],)"
        R"("y":{"q":1,"p":2}}}],"meta":{"dropped":true}})",
    };
    for (const QByteArray& variant : variants) {
        QCOMPARE(documentFrom(variant).canonicalDigest(), digest);
    }
    // Array order and a present-but-empty member do count.
    QVERIFY(
        documentFrom(R"({"blocks":[{"id":"a","type":"t","props":{"x":[2,1],"y":{"q":1,"p":2}}}]})")
            .canonicalDigest() != digest);
    // An empty children list is present in the record and so changes the digest, unlike a null
    // one.
    QVERIFY(documentFrom(R"({"blocks":[{"id":"a","type":"t","children":[],"props":{"x":[1,2],)"
                         R"("y":{"q":1,"p":2}}}]})")
                .canonicalDigest() != digest);
    // Strings are hashed as decoded, without normalization.
    QVERIFY(documentFrom(R"({"blocks":[{"id":"\u00e9","type":"t"}]})").canonicalDigest() !=
            documentFrom(R"({"blocks":[{"id":"e\u0301","type":"t"}]})").canonicalDigest());
}

void TestPresentationEnvelope::unencodableNumberPropagates()
{
    // A default document is built and given one block in code, skipping JSON decoding.
    PortableTintrelDocument document;
    document.blocks = QList<PortableTintrelBlock>{
        {"b", "t", std::nullopt,
         PortableTintrelValue::Object{{"n", PortableTintrelValue::number(qInf())}}, std::nullopt}};
    // Infinity has no JSON form, so the encoding error propagates out of canonicalDigest instead
    // of giving a digest.
    QVERIFY_THROWS_EXCEPTION(varrow::json::EncodingError, document.canonicalDigest());
}

QTEST_GUILESS_MAIN(TestPresentationEnvelope)
#include "tst_presentationenvelope.moc"

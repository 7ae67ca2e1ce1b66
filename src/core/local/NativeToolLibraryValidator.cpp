// VarrowPresentationEnvelope::nativeToolLibrary: the check that stands between the runner's
// tool-library envelope and the user. Every step fails closed with the error it names; the order
// of the steps decides which error an envelope with several faults gets.

#include "core/local/VarrowNativePresentationContract.h"
#include "core/local/VarrowPresentationEnvelope.h"
#include "core/local/VarrowPresentationError.h"

#include "base/Encoding.h"
#include "base/Text.h"

#include <QSet>

#include <cmath>

namespace varrow {

namespace {

// Decides whether a runner's presentation envelope may be shown as a native tool library, and if
// so builds a NativeToolLibraryPresentation from it. nativeToolLibrary checks the envelope's
// contract and runtime fields against the constants below and the accepted manifest digest, then
// the document digest and the source, then the document shape. Only after that does it read the
// root's properties and each child card through toolCard, which reads props through
// BlockProperties and capability objects through capability. Every step throws
// VarrowPresentationError at the first fault, so nothing partial is ever returned.
const QString envelopeType = QStringLiteral("varrow.presentation-envelope.v1");
const QString rendererSchema = QStringLiteral("varrow.native-tintrel.v1");
const QString unknownBlockPolicy = QStringLiteral("reject_document");
const QString actionPolicy = QStringLiteral("native_authority_only");
const QString coreVersion = QStringLiteral("0.14.0");
const QString validationSchema = QStringLiteral("tintrel.document-validation.v4");
const QString sourceType = QStringLiteral("varrow.tool-library.v1");
const QString libraryBlock = QStringLiteral("varrow.tool-library");
const QString toolCardBlock = QStringLiteral("varrow.tool-card");
const QString digestPrefix = QStringLiteral("sha256:");
// Length of the hex part after the prefix; both digest checks require exactly this many digits, so
// a 63- or 65-digit digest fails.
constexpr qsizetype sha256HexDigits = 64;

// Texts compare by canonical equivalence (for the ASCII constants, plain equality).
bool same(const QString& a, const QString& b)
{
    return text::canonicallyEquivalent(a, b);
}

// Line terminators here are LF, VT, FF and CR (0x0a to 0x0d), NEL, and the line and paragraph
// separators, each tested as one UTF-16 unit.
bool isLineTerminator(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= 0x0a && unit <= 0x0d) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

// `prefix` then `hexDigits` lowercase hex digits, as the producer's pattern
// "^<prefix>[a-f0-9]{n}$" matches it: "$" also matches before one final line terminator (or a
// final CR LF), so such a digest passes here and fails the equality that follows.
bool matchesDigestPattern(const QString& text, const QString& prefix)
{
    QStringView body(text);
    // CR LF is removed as one pair, otherwise at most one terminator, so a digest followed by two
    // line feeds still fails; nothing may come before the prefix.
    if (body.endsWith(u"\r\n")) {
        body.chop(2);
    } else if (!body.isEmpty() && isLineTerminator(body.back())) {
        body.chop(1);
    }
    return body.startsWith(prefix) &&
           encoding::isLowercaseHex(body.mid(prefix.size()), sha256HexDigits);
}

// The strict form required of the build's accepted digest: the prefix and exactly 64 lowercase hex
// digits with nothing after them, not even the one line terminator that matchesDigestPattern lets
// through.
bool isAcceptedDigestForm(const QString& digest)
{
    return digest.startsWith(digestPrefix) &&
           encoding::isLowercaseHex(QStringView(digest).mid(digestPrefix.size()), sha256HexDigits);
}

// Pairwise distinct under canonical equivalence.
bool pairwiseDistinct(const QList<QString>& texts)
{
    // Each text enters the set in Normalization Form C, so a precomposed "é" and "e" followed by a
    // combining accent count as duplicates; an empty list is distinct.
    QSet<QString> seen;
    for (const QString& text : texts) {
        const QString normalized = text.normalized(QString::NormalizationForm_C);
        if (seen.contains(normalized)) {
            return false;
        }
        seen.insert(normalized);
    }
    return true;
}

bool containsText(const QList<QString>& texts, const QString& wanted)
{
    for (const QString& text : texts) {
        if (same(text, wanted)) {
            return true;
        }
    }
    return false;
}

// Text rule: a non-empty string that neither begins nor ends with white space or a line break.
QString textRule(const PortableTintrelValue* value, const QString& key)
{
    // An absent value, a non-string, an empty string, or one with leading or trailing white space
    // or line breaks throws invalidProperty under the key; a passing text is returned as given, so
    // " x" fails rather than becoming "x".
    const QString* text = value ? value->asString() : nullptr;
    if (!text || text->isEmpty() ||
        text::trimmedWhitespaceAndNewlines(*text).size() != text->size()) {
        throw VarrowPresentationError::invalidProperty(key);
    }
    return *text;
}

// Reads the props of one block; a block without props has no property at all.
class BlockProperties {
public:
    // Points into the block's props instead of holding its own map, so the block must outlive this
    // reader; on a block without props every lookup fails as a missing key.
    explicit BlockProperties(const PortableTintrelBlock& block)
        : m_props(block.props ? &*block.props : nullptr)
    {}

    QString requiredString(const QString& key) const { return textRule(find(key), key); }

    // A finite whole number within the signed 64-bit range.
    qint64 requiredInteger(const QString& key) const
    {
        const PortableTintrelValue* value = find(key);
        const double* number = value ? value->asNumber() : nullptr;
        // Rejects a non-number, NaN, the infinities, any fraction (3.5 truncates to 3, which
        // differs) and anything outside [-2^63, 2^63); both bounds are exact doubles, so the cast
        // below cannot overflow. 3.0 passes as 3.
        if (!number || !std::isfinite(*number) || std::trunc(*number) != *number ||
            *number < -9223372036854775808.0 || *number >= 9223372036854775808.0) {
            throw VarrowPresentationError::invalidProperty(key);
        }
        return qint64(*number);
    }

    QList<QString> requiredStringArray(const QString& key) const
    {
        const PortableTintrelValue::Array& elements = requiredArray(key);
        QList<QString> texts;
        texts.reserve(elements.size());
        // Elements are checked in order, and the first failing one throws under the array's key,
        // with no index; an empty array passes and yields an empty list.
        for (const PortableTintrelValue& element : elements) {
            texts.append(textRule(&element, key));
        }
        return texts;
    }

    QList<PortableTintrelValue::Object> requiredObjectArray(const QString& key) const
    {
        const PortableTintrelValue::Array& elements = requiredArray(key);
        QList<PortableTintrelValue::Object> objects;
        objects.reserve(elements.size());
        for (const PortableTintrelValue& element : elements) {
            // Any element that is not an object, null included, fails the whole array.
            const PortableTintrelValue::Object* object = element.asObject();
            if (!object) {
                throw VarrowPresentationError::invalidProperty(key);
            }
            objects.append(*object);
        }
        return objects;
    }

private:
    const PortableTintrelValue* find(const QString& key) const
    {
        if (!m_props) {
            return nullptr;
        }
        const auto found = m_props->constFind(key);
        return found == m_props->cend() ? nullptr : &found.value();
    }

    const PortableTintrelValue::Array& requiredArray(const QString& key) const
    {
        const PortableTintrelValue* value = find(key);
        const PortableTintrelValue::Array* array = value ? value->asArray() : nullptr;
        if (!array) {
            throw VarrowPresentationError::invalidProperty(key);
        }
        return *array;
    }

    const PortableTintrelValue::Object* m_props;
};

// The capability text rule: the text rule on a member of a capability object.
QString requiredString(const PortableTintrelValue::Object& object, const QString& key)
{
    const auto found = object.constFind(key);
    return textRule(found == object.cend() ? nullptr : &found.value(), key);
}

bool requiredBoolean(const PortableTintrelValue::Object& object, const QString& key)
{
    const auto found = object.constFind(key);
    // A missing member and one that is not a boolean, such as the string "true" or the number 1,
    // both throw under the key.
    const bool* value = found == object.cend() ? nullptr : found.value().asBoolean();
    if (!value) {
        throw VarrowPresentationError::invalidProperty(key);
    }
    return *value;
}

NativeToolCapabilityPresentation capability(const PortableTintrelValue::Object& object)
{
    // Members are read in this order, so an object that lacks both "title" and "readOnly" is
    // reported under "title"; unknown members are ignored.
    NativeToolCapabilityPresentation result;
    result.id = requiredString(object, QStringLiteral("id"));
    result.title = requiredString(object, QStringLiteral("title"));
    result.summary = requiredString(object, QStringLiteral("summary"));
    result.mode = requiredString(object, QStringLiteral("mode"));
    result.readOnly = requiredBoolean(object, QStringLiteral("readOnly"));
    result.requiresConsent = requiredBoolean(object, QStringLiteral("requiresConsent"));
    return result;
}

NativeToolModulePresentation toolCard(const PortableTintrelBlock& card)
{
    // The card's structure is checked before any property, so a card with a slot and a bad version
    // is reported for the slot.
    if (!same(card.type, toolCardBlock)) {
        throw VarrowPresentationError::unsupportedDocument(
            QStringLiteral("a child of the root is not a tool card"));
    }
    if (card.slot) {
        throw VarrowPresentationError::unsupportedDocument(
            QStringLiteral("a tool card has a slot"));
    }
    if (card.children && !card.children->isEmpty()) {
        throw VarrowPresentationError::unsupportedDocument(
            QStringLiteral("a tool card has children"));
    }
    const BlockProperties props(card);

    const qint64 version = props.requiredInteger(QStringLiteral("version"));
    // The version must pass the integer rule and be at least 1: 0 and -1 fail, while 1.0 passes as
    // 1.
    if (version < 1) {
        throw VarrowPresentationError::invalidProperty(QStringLiteral("version"));
    }
    const QString delivery = props.requiredString(QStringLiteral("delivery"));
    const QString activation = props.requiredString(QStringLiteral("activation"));
    // Both faults are reported under "delivery".
    if ((!same(delivery, QStringLiteral("embedded")) &&
         !same(delivery, QStringLiteral("on_demand"))) ||
        !same(activation, QStringLiteral("on_invocation"))) {
        throw VarrowPresentationError::invalidProperty(QStringLiteral("delivery"));
    }

    // The id list is read before the capability objects, and every capability object is read in
    // full before the two are compared, so a fault inside one capability is reported under its own
    // member key rather than "capabilities".
    const QList<QString> capabilityIDs = props.requiredStringArray(QStringLiteral("capabilityIds"));
    const QList<PortableTintrelValue::Object> capabilityObjects =
        props.requiredObjectArray(QStringLiteral("capabilities"));
    QList<NativeToolCapabilityPresentation> capabilities;
    capabilities.reserve(capabilityObjects.size());
    for (const PortableTintrelValue::Object& object : capabilityObjects) {
        capabilities.append(capability(object));
    }
    // The two lists must match position by position: ids ["a","b"] with capabilities whose ids are
    // b then a fail, as do lists of different lengths. Once they match, the duplicate check on the
    // ids also covers the capabilities.
    bool listed = capabilities.size() == capabilityIDs.size();
    for (qsizetype i = 0; listed && i < capabilities.size(); ++i) {
        listed = same(capabilities[i].id, capabilityIDs[i]);
    }
    if (!listed || !pairwiseDistinct(capabilityIDs)) {
        throw VarrowPresentationError::invalidProperty(QStringLiteral("capabilities"));
    }

    NativeToolModulePresentation module;
    // Module texts are read only after the capability check, so a card with both a missing
    // moduleId and mismatched capabilities is reported under "capabilities".
    module.id = props.requiredString(QStringLiteral("moduleId"));
    module.title = props.requiredString(QStringLiteral("title"));
    module.summary = props.requiredString(QStringLiteral("summary"));
    module.platform = props.requiredString(QStringLiteral("platform"));
    module.version = version;
    module.delivery = delivery;
    module.activation = activation;
    module.capabilities = std::move(capabilities);
    return module;
}

} // namespace

NativeToolLibraryPresentation VarrowPresentationEnvelope::nativeToolLibrary() const
{
    return nativeToolLibrary(VarrowNativePresentationContract::manifestDigest());
}

NativeToolLibraryPresentation
VarrowPresentationEnvelope::nativeToolLibrary(const QString& acceptedManifestDigest) const
{
    using Error = VarrowPresentationError;

    // Contract and runtime.
    if (!same(type, envelopeType)) {
        throw Error::incompatibleContract(QStringLiteral("envelope type"));
    }
    if (!same(rendererContract.schema, rendererSchema)) {
        throw Error::incompatibleContract(QStringLiteral("renderer schema"));
    }
    if (!same(rendererContract.unknownBlockPolicy, unknownBlockPolicy)) {
        throw Error::incompatibleContract(QStringLiteral("unknown-block policy"));
    }
    if (!same(rendererContract.actionPolicy, actionPolicy)) {
        throw Error::incompatibleContract(QStringLiteral("action policy"));
    }
    if (!same(tintrel.coreVersion, coreVersion)) {
        throw Error::incompatibleContract(QStringLiteral("runtime core version"));
    }
    // The runtime's manifest version must equal the renderer schema, which has just been required
    // to match its constant.
    if (!same(tintrel.manifestVersion, rendererContract.schema)) {
        throw Error::incompatibleContract(QStringLiteral("runtime manifest version"));
    }
    // Exact equality; a build without a well-formed accepted digest accepts nothing (not even an
    // envelope that repeats the same malformed value).
    if (!isAcceptedDigestForm(acceptedManifestDigest) ||
        tintrel.manifestDigest != acceptedManifestDigest) {
        throw Error::incompatibleContract(QStringLiteral("runtime manifest digest"));
    }
    if (!same(tintrel.validationSchema, validationSchema)) {
        throw Error::incompatibleContract(QStringLiteral("runtime validation schema"));
    }
    // The form is checked before canonicalDigest is called, so a malformed documentDigest is
    // reported as "document digest form" and no digest is computed.
    if (!matchesDigestPattern(documentDigest, digestPrefix)) {
        throw Error::incompatibleContract(QStringLiteral("document digest form"));
    }
    // A failure of the digest computation propagates as it came.
    if (!same(document.canonicalDigest(), documentDigest)) {
        throw Error::incompatibleContract(QStringLiteral("document digest"));
    }
    if (!same(source.type, sourceType)) {
        throw Error::incompatibleContract(QStringLiteral("source type"));
    }
    // An empty prefix requires a bare 64-digit lowercase hex string with no "sha256:" in front. A
    // source digest that passes only because of a trailing terminator is rejected later: the
    // root's sourceDigest cannot end in a line break, so the two can never be the same.
    if (!matchesDigestPattern(source.digest, QString())) {
        throw Error::incompatibleContract(QStringLiteral("source digest form"));
    }
    if (!containsText(rendererContract.supportedBlocks, libraryBlock) ||
        !containsText(rendererContract.supportedBlocks, toolCardBlock)) {
        throw Error::incompatibleContract(QStringLiteral("supported blocks"));
    }

    // Document shape.
    if (!document.blocks || document.blocks->size() != 1) {
        throw Error::unsupportedDocument(QStringLiteral("not exactly one top-level block"));
    }
    const PortableTintrelBlock& root = document.blocks->constFirst();
    if (!same(root.type, libraryBlock)) {
        throw Error::unsupportedDocument(QStringLiteral("the root is not a tool library"));
    }
    if (root.slot) {
        throw Error::unsupportedDocument(QStringLiteral("the root has a slot"));
    }

    // Root properties.
    const BlockProperties rootProps(root);
    NativeToolLibraryPresentation library;
    library.title = rootProps.requiredString(QStringLiteral("title"));
    library.summary = rootProps.requiredString(QStringLiteral("summary"));
    const QString rootSourceDigest = rootProps.requiredString(QStringLiteral("sourceDigest"));
    if (!same(rootSourceDigest, source.digest)) {
        throw Error::incompatibleContract(QStringLiteral("root source digest"));
    }

    // Modules.
    QList<QString> moduleIDs;
    // A root without children gives a library with no modules, which is accepted. Cards become
    // modules in document order, and the first bad card throws; the duplicate check runs only
    // after every card has passed.
    if (root.children) {
        for (const PortableTintrelBlock& card : *root.children) {
            library.modules.append(toolCard(card));
            moduleIDs.append(library.modules.constLast().id);
        }
    }
    if (!pairwiseDistinct(moduleIDs)) {
        throw Error::unsupportedDocument(QStringLiteral("two tool cards share a module id"));
    }
    // Both digests are taken from the envelope as given: documentDigest has been shown to equal
    // the computed digest, and source.digest to equal the root's sourceDigest.
    library.documentDigest = documentDigest;
    library.sourceDigest = source.digest;
    return library;
}

} // namespace varrow

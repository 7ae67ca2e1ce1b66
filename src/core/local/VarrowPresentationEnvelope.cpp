/*
 * Decodes and encodes the tool-library presentation envelope and its parts. Each record reads its
 * own members and hands nested objects to that record's fromJson. Blocks form a tree:
 * PortableTintrelBlock::fromJson and readBlocks call each other for children, and toJson and
 * writeBlocks mirror that on the way out. The document's canonical text and digest are built from
 * its re-encoded form, so they reflect only what the records hold.
 */
#include "core/local/VarrowPresentationEnvelope.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QJsonArray>

namespace varrow {

namespace {

// Decodes each array element as a block; key names the member that holds the array and is passed
// to json::toObject for a non-object element.
QList<PortableTintrelBlock> readBlocks(const QJsonArray& array, const QString& key)
{
    QList<PortableTintrelBlock> blocks;
    blocks.reserve(array.size());
    for (const QJsonValue& element : array) {
        blocks.append(PortableTintrelBlock::fromJson(json::toObject(element, key)));
    }
    return blocks;
}

QJsonArray writeBlocks(const QList<PortableTintrelBlock>& blocks)
{
    QJsonArray array;
    for (const PortableTintrelBlock& block : blocks) {
        array.append(block.toJson());
    }
    return array;
}

} // namespace

VarrowNativeRendererContract VarrowNativeRendererContract::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("rendererContract"));
    // The braces fill the members in declaration order; since all but supportedBlocks are
    // QStrings, reordering the struct's members would silently swap values.
    return {
        reader.string(QStringLiteral("schema")),
        reader.stringList(QStringLiteral("supportedBlocks")),
        reader.string(QStringLiteral("unknownBlockPolicy")),
        reader.string(QStringLiteral("actionPolicy")),
    };
}

QJsonObject VarrowNativeRendererContract::toJson() const
{
    return {
        {QStringLiteral("schema"), schema},
        {QStringLiteral("supportedBlocks"), QJsonArray::fromStringList(supportedBlocks)},
        {QStringLiteral("unknownBlockPolicy"), unknownBlockPolicy},
        {QStringLiteral("actionPolicy"), actionPolicy},
    };
}

VarrowTintrelRuntimeContract VarrowTintrelRuntimeContract::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("tintrel"));
    // Same declaration-order rule: all four members are QStrings, so a reorder would still build.
    return {
        reader.string(QStringLiteral("coreVersion")),
        reader.string(QStringLiteral("manifestVersion")),
        reader.string(QStringLiteral("manifestDigest")),
        reader.string(QStringLiteral("validationSchema")),
    };
}

QJsonObject VarrowTintrelRuntimeContract::toJson() const
{
    return {
        {QStringLiteral("coreVersion"), coreVersion},
        {QStringLiteral("manifestVersion"), manifestVersion},
        {QStringLiteral("manifestDigest"), manifestDigest},
        {QStringLiteral("validationSchema"), validationSchema},
    };
}

VarrowPresentationSource VarrowPresentationSource::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("source"));
    return {reader.string(QStringLiteral("type")), reader.string(QStringLiteral("digest"))};
}

QJsonObject VarrowPresentationSource::toJson() const
{
    return {{QStringLiteral("type"), type}, {QStringLiteral("digest"), digest}};
}

PortableTintrelBlock PortableTintrelBlock::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("block"));
    PortableTintrelBlock block;
    block.id = reader.string(QStringLiteral("id"));
    block.type = reader.string(QStringLiteral("type"));
    block.slot = reader.optionalString(QStringLiteral("slot"));
    // A present props object, even an empty one, gives a present, possibly empty, map that toJson
    // writes back; a missing one stays absent, so round trips keep the two apart.
    if (const auto props = reader.optionalObject(QStringLiteral("props"))) {
        PortableTintrelValue::Object values;
        for (auto member = props->begin(); member != props->end(); ++member) {
            values.insert(member.key(), PortableTintrelValue::fromJson(member.value()));
        }
        block.props = std::move(values);
    }
    // Children recurse through readBlocks, so nested blocks decode by the same rules at every
    // depth.
    if (const auto children = reader.optionalArray(QStringLiteral("children"))) {
        block.children = readBlocks(*children, QStringLiteral("children"));
    }
    return block;
}

QJsonObject PortableTintrelBlock::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
    // Absent optionals are left out rather than written as null, matching what fromJson reads as
    // absent.
    if (slot) {
        object.insert(QStringLiteral("slot"), *slot);
    }
    if (props) {
        // Props go through PortableTintrelValue's own encoding by wrapping the map as an object
        // value.
        object.insert(QStringLiteral("props"), PortableTintrelValue::object(*props).toJson());
    }
    if (children) {
        object.insert(QStringLiteral("children"), writeBlocks(*children));
    }
    return object;
}

bool PortableTintrelBlock::operator==(const PortableTintrelBlock& other) const
{
    // Children are compared only when both sides have them; the has_value check guards the
    // dereference, and an empty list does not equal no list.
    return id == other.id && type == other.type && slot == other.slot && props == other.props &&
           children.has_value() == other.children.has_value() &&
           (!children || *children == *other.children);
}

bool PortableTintrelDocument::operator==(const PortableTintrelDocument& other) const
{
    return blocks.has_value() == other.blocks.has_value() && (!blocks || *blocks == *other.blocks);
}

PortableTintrelDocument PortableTintrelDocument::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("document"));
    PortableTintrelDocument document;
    // A document without blocks decodes to absent blocks, and toJson then writes an object with no
    // blocks member.
    if (const auto blocks = reader.optionalArray(QStringLiteral("blocks"))) {
        document.blocks = readBlocks(*blocks, QStringLiteral("blocks"));
    }
    return document;
}

QJsonObject PortableTintrelDocument::toJson() const
{
    QJsonObject object;
    if (blocks) {
        object.insert(QStringLiteral("blocks"), writeBlocks(*blocks));
    }
    return object;
}

QByteArray PortableTintrelDocument::canonicalText() const
{
    return json::write(toJson(), json::Style::canonical);
}

QString PortableTintrelDocument::canonicalDigest() const
{
    // SHA-256 gives 32 bytes, so 64 hex digits follow the prefix; any error from canonicalText()
    // or the hashing is not caught here.
    return QStringLiteral("sha256:") + encoding::hex(crypto::sha256(canonicalText()));
}

VarrowPresentationEnvelope VarrowPresentationEnvelope::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("presentation envelope"));
    // Every nested member is required through reader.object and decoded by its record's fromJson;
    // the braces again follow the struct's member order.
    return {
        reader.string(QStringLiteral("type")),
        VarrowNativeRendererContract::fromJson(reader.object(QStringLiteral("rendererContract"))),
        VarrowTintrelRuntimeContract::fromJson(reader.object(QStringLiteral("tintrel"))),
        PortableTintrelDocument::fromJson(reader.object(QStringLiteral("document"))),
        reader.string(QStringLiteral("documentDigest")),
        VarrowPresentationSource::fromJson(reader.object(QStringLiteral("source"))),
    };
}

QJsonObject VarrowPresentationEnvelope::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("rendererContract"), rendererContract.toJson()},
        {QStringLiteral("tintrel"), tintrel.toJson()},
        {QStringLiteral("document"), document.toJson()},
        {QStringLiteral("documentDigest"), documentDigest},
        {QStringLiteral("source"), source.toJson()},
    };
}

} // namespace varrow

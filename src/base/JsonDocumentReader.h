#pragma once

#include "base/Json.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>

// The document reader behind json::parseObject and json::parseArray. Only they and the tests use
// it directly: the tests name the builder, so that each is checked on its own.
namespace varrow::json {

// What builds the values of a document once it has been read and found to be JSON.
enum class DocumentBuilder {
    qt,  // QJsonDocument::fromJson, where it builds exactly what this reader means
    own, // this reader's own build
};

struct ReadDocument {
    QJsonValue value; // an object or an array
    DocumentBuilder builtBy;
};

// Reads `bytes` by RFC 8259 (DecodingError otherwise) and builds the values with the faster
// builder for this document. `preferred` picks one instead; Qt's is used only where it builds
// exactly the same values, and `builtBy` tells which one did.
ReadDocument readDocument(const QByteArray& bytes,
                          std::optional<DocumentBuilder> preferred = std::nullopt);

// The top-level member whose object of texts goes to `take` rather than into the values.
struct SecretTexts {
    const QString& member;
    const SecretTextSink& take;
};

// readDocument with secret texts (see parseObject): always the own builder, which keeps them out
// of Qt's JSON types.
ReadDocument readDocument(const QByteArray& bytes, const SecretTexts& secrets);

} // namespace varrow::json

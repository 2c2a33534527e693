#pragma once

// The document type and the coder template by name only, for headers that declare coders or pass
// documents by reference: the JSON library itself is parsed only where documents are built or read
// (platform/Json.h).

#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>

namespace orvo {

// Every stored document is read and written through this type: insertion-ordered keys, exact integers.
using Json = nlohmann::ordered_json;

struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Coding of one value type. Specialise for record types: static T decode(const Json&) and
// static Json encode(const T&). Scalars, strings, enumerations, dates, data, UUIDs, lists,
// maps and optionals are provided in platform/Json.h.
template <typename T, typename = void>
struct JsonCoder;

// UUIDs in documents: canonical 36-character text, read in either case, written upper-case.
std::optional<QUuid> parseCanonicalUuid(const QString& text);
QString uuidString(const QUuid& uuid);

} // namespace orvo

#pragma once

#include "platform/StringTables.h"

#include <QByteArray>

#include <optional>

namespace orvo {

// One table's text: a JSON object of strings. Members that are no string are left out with a
// warning; anything but an object is no table (nullopt, with a warning naming origin).
std::optional<StringTable> parseStringTable(const QByteArray& bytes, const QString& origin);

} // namespace orvo

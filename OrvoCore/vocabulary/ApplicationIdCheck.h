#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace orvo {

// Application ids that arrive from outside (URL commands, the session bus) are stored in the
// settings and shown in every list, so only printable text of a sane length is taken.
inline constexpr qsizetype kMaxApplicationIdBytes = 1024;

// Why the id cannot be taken (control character, text that was no valid UTF-8, too long, empty),
// or nothing when it can.
std::optional<QString> applicationIdProblem(QStringView id);

// True when the id can be taken; otherwise logs one line that names where it came from and shows
// the id escaped and cut short, and returns false.
bool acceptApplicationId(QStringView id, const char* source);

} // namespace orvo

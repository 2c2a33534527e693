#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace orvo {

// Application ids reach the settings from the settings file, backups, the sync folder, URL
// commands, the session bus and the views; they are stored, shown in every list and written back,
// so every one of those entries takes only what passes applicationIdProblem.
//
// Kept: any text a desktop id, a Flatpak or Snap id, a stored macOS id, the ids made for processes
// without one ("com.lumbra.unknown.<pid>", "system.pid.<pid>") and a "#" variant suffix (letters
// of any script, "profile:", spaces of a launcher's file name) can hold. Refused: control and
// invisible formatting characters (bidirectional overrides, zero-width marks), text that was no
// valid UTF-8, a "/" (an id is never a path), an empty id or one without a base before "#", and
// more than kMaxApplicationIdBytes of UTF-8.
inline constexpr qsizetype kMaxApplicationIdBytes = 512;

// Why the id cannot be taken, or nothing when it can.
std::optional<QString> applicationIdProblem(QStringView id);

// The same check for other ids that are stored, shown and keyed by as given (an AI agent's lease
// holder id): every rule above but the two that belong to an application id's form, so an empty id
// and one that begins with "#" pass.
std::optional<QString> identifierTextProblem(QStringView id);

// True when the id can be taken; otherwise logs one line that names where it came from and shows
// the id escaped and cut short, and returns false.
bool acceptApplicationId(QStringView id, const char* source);

// The ids that can be taken, in their order; each refused one is logged (as acceptApplicationId
// does) unless quiet.
std::vector<QString> acceptedApplicationIds(std::vector<QString> ids, const char* source, bool quiet = false);

} // namespace orvo

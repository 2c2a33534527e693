#pragma once

#include "platform/Json.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// What a JSON object that the parser refuses as a whole can still give, member by member: each
// member is read on its own, so damage costs the member that holds it and no other. Text that is
// no valid UTF-8 is read as U+FFFD (mendedJsonText), as a stored record is; a member whose value
// still cannot be parsed, whose value is larger than its limit, or that the end of the text cuts
// off, is left out and named. A key written more than once keeps its first place and its last
// readable value, as parseJson keeps it. Stray commas are passed over; text after the object's
// closing brace is left out as unreadable.
struct JsonObjectSalvage {
    enum class Because { unreadable, tooLarge, cutOff };
    struct LeftOut {
        std::string key;      // as far as it could be read (U+FFFD for bytes that are no UTF-8); empty for none
        Because because = Because::unreadable;
        std::int64_t bytes = 0; // the size of its value in the text, as far as it went
        std::string problem;  // the parser's complaint, when unreadable
    };

    bool isObject = false;   // the text is a JSON object, or the start of one
    bool isComplete = false; // and its closing brace was read
    Json members = Json::object();
    // The size in the text of each member kept, by key.
    std::vector<std::pair<std::string, std::int64_t>> memberBytes;
    std::vector<LeftOut> leftOut;
    std::vector<std::string> mended;   // members kept with U+FFFD in place of text that is no UTF-8
    std::vector<std::string> repeated; // keys met more than once: an earlier value gave way
    std::vector<std::string> foundByName; // members taken from text that damage cost, found by their key
    std::int64_t bytesRead = 0;
    std::string readError;   // the text could not be read to its end (a descriptor's error)

    // Read to its end with every member kept (a value mended or repeated is kept).
    bool isLossless() const { return isObject && isComplete && leftOut.empty() && readError.empty(); }
};

// The largest value, in bytes of its text, that the member of this key may have; a larger value is
// passed over without being held in memory, and left out. Without a limit every value is read.
using JsonMemberLimit = std::function<std::int64_t(std::string_view key)>;

// Keys longer than this are no keys any writer of ours uses: such a member is left out unread.
inline constexpr std::int64_t kMaxSalvagedKeyBytes = 4096;

// Keys to look for by their name in the text that damage cost (a member left out, text after the
// object's end), wherever they stand there: a value of one of them found whole and readable after
// its key and a colon is kept as its member, in the place of any member of the same key the text
// held before it. Damage that puts the text out of step with its strings, or that never closes a
// value, then costs the damaged member alone and not the keys after it. Only a value parsed as it
// stands is taken; its limit holds as for any member.
using JsonKeyNames = std::vector<std::string>;

JsonObjectSalvage salvageJsonObject(const QByteArray& text, const JsonMemberLimit& limit = {}, const JsonKeyNames& findByName = {});

// Leaves out members until those kept make an object of at most maxBytes of text: the preferred
// ones stay first (the largest giving way while they alone are too many), then as many of the rest
// as fit, the smallest first. Each left out is named as too large.
void keepWithin(JsonObjectSalvage& salvage, std::int64_t maxBytes, const std::function<bool(std::string_view key)>& preferred);

// The same over an open descriptor, read in pieces from where it stands: memory holds one piece
// and the members kept, whatever the size of the text. The text damage cost is read again with
// pread() when keys are looked for by name. The descriptor stays open.
JsonObjectSalvage salvageJsonObject(int fd, const JsonMemberLimit& limit, const JsonKeyNames& findByName = {});

} // namespace orvo

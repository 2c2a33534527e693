#include "platform/JsonObjectSalvage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include <unistd.h>

namespace orvo {

namespace {

using Because = JsonObjectSalvage::Because;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pushes the text through a small state machine, one piece at a time. The top level is read byte by
// byte; inside strings, where nearly all of a large value's bytes are, it jumps from quote to
// backslash with memchr. A member's text is held only while it stays within the member's limit.
class Salvager {
public:
    explicit Salvager(const JsonMemberLimit& limit) : limit_(limit) {}

    // False once nothing after this can matter (not an object, or the text after the object was
    // judged).
    bool feed(const char* p, const char* end)
    {
        result.bytesRead += end - p;
        // A piece may reuse the memory of the one before: nothing found there stands.
        quote_ = quoteEnd_ = nullptr;
        while (p < end && state_ != State::finished) {
            switch (state_) {
            case State::start: p = start(p, end); break;
            case State::beforeKey: p = beforeKey(p, end); break;
            case State::inKey: p = inKey(p, end); break;
            case State::afterKey: p = afterKey(p, end); break;
            case State::inValue: p = inValue(p, end); break;
            case State::afterObject: p = afterObject(p, end); break;
            case State::finished: break;
            }
        }
        return state_ != State::finished;
    }

    JsonObjectSalvage finish()
    {
        switch (state_) {
        case State::inKey:
            // Part of a key names nothing.
            key_.clear();
            leaveOut(Because::cutOff);
            break;
        case State::afterKey:
        case State::inValue:
            leaveOut(Because::cutOff);
            break;
        default:
            break;
        }
        return std::move(result);
    }

    JsonObjectSalvage result;

private:
    enum class State { start, beforeKey, inKey, afterKey, inValue, afterObject, finished };

    const char* start(const char* p, const char* end)
    {
        // A byte order mark is passed over, as the parser passes it over.
        static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (bomSeen_ < 3 && result.bytesRead - (end - p) == bomSeen_ && c == bom[bomSeen_]) {
                ++bomSeen_;
                ++p;
                continue;
            }
            if (isSpace(char(c))) {
                ++p;
                continue;
            }
            if (c == '{') {
                result.isObject = true;
                state_ = State::beforeKey;
                return p + 1;
            }
            state_ = State::finished;
            return end;
        }
        return p;
    }

    const char* beforeKey(const char* p, const char* end)
    {
        while (p < end) {
            const char c = *p;
            if (isSpace(c) || c == ',') {
                ++p;
                continue;
            }
            if (c == '}') {
                result.isComplete = true;
                state_ = State::afterObject;
                return p + 1;
            }
            beginMember();
            if (c == '"') {
                state_ = State::inKey;
                inString_ = true;
                return p + 1;
            }
            // No key where one belongs: the text up to the next member is passed over.
            readable_ = false;
            problem_ = "a member does not start with its key";
            beginValue();
            return p;
        }
        return p;
    }

    const char* inKey(const char* p, const char* end)
    {
        p = scanString(p, end, [&](const char* from, std::size_t n) {
            if (std::int64_t(key_.size() + n) <= kMaxSalvagedKeyBytes)
                key_.append(from, n);
            else
                keyTooLong_ = true;
        });
        if (!inString_) {
            state_ = State::afterKey;
            decodeKey();
        }
        return p;
    }

    const char* afterKey(const char* p, const char* end)
    {
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            return p;
        if (*p == ':') {
            beginValue();
            return p + 1;
        }
        readable_ = false;
        problem_ = "a key is not followed by a colon";
        beginValue();
        return p;
    }

    const char* inValue(const char* p, const char* end)
    {
        const auto take = [&](const char* from, std::size_t n) {
            valueBytes_ += std::int64_t(n);
            if (!holding_)
                return;
            if (valueBytes_ > valueLimit_) {
                holding_ = false;
                tooLarge_ = true;
                std::string().swap(value_);
                return;
            }
            value_.append(from, n);
        };
        while (p < end) {
            if (inString_) {
                p = scanString(p, end, take);
                continue;
            }
            const char c = *p;
            switch (c) {
            case '"':
                inString_ = true;
                break;
            case '{':
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                if (depth_ == 0 && c == '}') {
                    endMember();
                    result.isComplete = true;
                    state_ = State::afterObject;
                    return p + 1;
                }
                if (depth_ > 0)
                    --depth_;
                break;
            case ',':
                if (depth_ == 0) {
                    endMember();
                    state_ = State::beforeKey;
                    return p + 1;
                }
                break;
            default:
                break;
            }
            take(p, 1);
            ++p;
        }
        return p;
    }

    const char* afterObject(const char* p, const char* end)
    {
        while (p < end && isSpace(*p))
            ++p;
        if (p < end) {
            result.leftOut.push_back({{}, Because::unreadable, 0, "text after the object's end"});
            state_ = State::finished;
            return end;
        }
        return p;
    }

    // Inside a string: hands the bytes up to and including its closing quote to `take` and leaves
    // the string, or hands everything to `take` when the piece ends first.
    template <typename Take>
    const char* scanString(const char* p, const char* end, Take&& take)
    {
        while (p < end) {
            if (escaped_) {
                escaped_ = false;
                take(p, 1);
                ++p;
                continue;
            }
            // The next quote is looked for once per piece, not again after every backslash before it.
            if (quote_ < p || quoteEnd_ != end) {
                quote_ = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
                if (!quote_)
                    quote_ = end;
                quoteEnd_ = end;
            }
            const char* backslash = static_cast<const char*>(std::memchr(p, '\\', std::size_t(quote_ - p)));
            const char* stop = backslash ? backslash : quote_;
            if (stop == end) {
                take(p, std::size_t(end - p));
                return end;
            }
            take(p, std::size_t(stop - p) + 1);
            if (backslash)
                escaped_ = true;
            else
                inString_ = false;
            p = stop + 1;
            if (!inString_)
                return p;
        }
        return p;
    }

    void beginMember()
    {
        key_.clear();
        keyTooLong_ = false;
        haveKey_ = false;
        readable_ = true;
        problem_.clear();
        escaped_ = false;
        inString_ = false;
    }

    void decodeKey()
    {
        if (keyTooLong_) {
            readable_ = false;
            problem_ = "its key is longer than " + std::to_string(kMaxSalvagedKeyBytes) + " bytes";
            key_.resize(64);
            key_ = mendedText(key_);
            return;
        }
        // The key's text without its closing quote, read as a JSON string.
        key_.pop_back();
        const QByteArray quoted = '"' + QByteArray(key_.data(), qsizetype(key_.size())) + '"';
        for (const QByteArray& text : {quoted, mendedJsonText(quoted).value_or(QByteArray())}) {
            if (text.isEmpty())
                continue;
            try {
                const Json parsed = parseJson(text);
                if (parsed.is_string()) {
                    key_ = parsed.get<std::string>();
                    haveKey_ = true;
                    return;
                }
            } catch (const DecodingError&) {
            }
        }
        readable_ = false;
        problem_ = "its key cannot be read";
        key_ = mendedText(key_);
    }

    static std::string mendedText(const std::string& text)
    {
        const QByteArray bytes(text.data(), qsizetype(text.size()));
        const QByteArray mended = mendedJsonText(bytes).value_or(bytes);
        return mended.toStdString();
    }

    void beginValue()
    {
        state_ = State::inValue;
        value_.clear();
        valueBytes_ = 0;
        depth_ = 0;
        inString_ = false;
        escaped_ = false;
        tooLarge_ = false;
        valueLimit_ = std::numeric_limits<std::int64_t>::max();
        if (limit_ && haveKey_)
            valueLimit_ = limit_(key_);
        // Text that cannot become a member is passed over, not held.
        holding_ = readable_;
    }

    void leaveOut(Because because)
    {
        result.leftOut.push_back({key_, because, valueBytes_, because == Because::unreadable ? problem_ : std::string()});
    }

    void endMember()
    {
        state_ = State::beforeKey;
        if (tooLarge_) {
            leaveOut(Because::tooLarge);
            return;
        }
        if (!readable_) {
            leaveOut(Because::unreadable);
            return;
        }
        std::optional<Json> value;
        const QByteArray text = QByteArray::fromRawData(value_.data(), qsizetype(value_.size()));
        try {
            value = parseJson(text);
        } catch (const DecodingError& e) {
            problem_ = e.what();
            if (const auto mended = mendedJsonText(text)) {
                try {
                    value = parseJson(*mended);
                    result.mended.push_back(key_);
                } catch (const DecodingError&) {
                }
            }
        }
        std::string().swap(value_);
        if (!value) {
            leaveOut(Because::unreadable);
            return;
        }
        auto& storage = static_cast<Json::object_t::Container&>(result.members.get_ref<Json::object_t&>());
        if (const auto known = places_.find(key_); known != places_.end()) {
            storage[known->second].second = std::move(*value);
            result.memberBytes[known->second].second = valueBytes_;
            result.repeated.push_back(key_);
            return;
        }
        places_.emplace(key_, storage.size());
        storage.emplace_back(key_, std::move(*value));
        result.memberBytes.emplace_back(key_, valueBytes_);
    }

    const JsonMemberLimit& limit_;
    // Where each key kept stands among the members.
    std::unordered_map<std::string, std::size_t> places_;
    State state_ = State::start;
    std::int64_t bomSeen_ = 0;

    std::string key_;
    bool keyTooLong_ = false;
    bool haveKey_ = false;
    bool readable_ = true;
    std::string problem_;

    std::string value_;
    std::int64_t valueBytes_ = 0;
    std::int64_t valueLimit_ = 0;
    bool holding_ = false;
    bool tooLarge_ = false;
    std::int64_t depth_ = 0;

    bool inString_ = false;
    bool escaped_ = false;
    const char* quote_ = nullptr;
    const char* quoteEnd_ = nullptr;
};

} // namespace

JsonObjectSalvage salvageJsonObject(const QByteArray& text, const JsonMemberLimit& limit)
{
    Salvager salvager(limit);
    salvager.feed(text.constData(), text.constData() + text.size());
    return salvager.finish();
}

void keepWithin(JsonObjectSalvage& salvage, std::int64_t maxBytes, const std::function<bool(std::string_view key)>& preferred)
{
    using Member = std::pair<std::string, std::int64_t>;
    // A member's text: its value, its quoted key, the colon and the comma.
    const auto cost = [](const Member& member) { return member.second + std::int64_t(member.first.size()) + 4; };
    std::vector<Member> first, rest;
    for (const auto& member : salvage.memberBytes)
        (preferred(member.first) ? first : rest).push_back(member);
    const auto bySize = [](const Member& a, const Member& b) { return a.second < b.second; };
    std::stable_sort(first.begin(), first.end(), bySize);
    std::stable_sort(rest.begin(), rest.end(), bySize);
    std::int64_t room = maxBytes - 2;
    for (const auto& member : first)
        room -= cost(member);
    std::vector<Member> dropped;
    while (room < 0 && !first.empty()) {
        room += cost(first.back());
        dropped.push_back(first.back());
        first.pop_back();
    }
    for (const auto& member : rest) {
        if (cost(member) <= room)
            room -= cost(member);
        else
            dropped.push_back(member);
    }
    for (const auto& [key, bytes] : dropped) {
        salvage.members.erase(key);
        salvage.leftOut.push_back({key, Because::tooLarge, bytes, {}});
    }
    std::erase_if(salvage.memberBytes, [&](const Member& member) { return !salvage.members.contains(member.first); });
}

JsonObjectSalvage salvageJsonObject(int fd, const JsonMemberLimit& limit)
{
    // Large enough that the system calls cost little next to the scan, small beside any file.
    constexpr std::size_t kPiece = 1 << 20;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    Salvager salvager(limit);
    for (;;) {
        const ssize_t n = ::read(fd, piece.get(), kPiece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            JsonObjectSalvage result = salvager.finish();
            result.readError = std::strerror(errno);
            return result;
        }
        if (n == 0 || !salvager.feed(piece.get(), piece.get() + n))
            break;
    }
    return salvager.finish();
}

} // namespace orvo

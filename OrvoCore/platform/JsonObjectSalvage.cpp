#include "platform/JsonObjectSalvage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <unistd.h>

namespace orvo {

namespace {

using Because = JsonObjectSalvage::Because;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text that damage cost: the text of a member left out, or what follows the object's end. `to` is
// kToTheEnd where it runs to the end of the text.
constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
struct DamagedSpan {
    std::int64_t from = 0, to = kToTheEnd;
    std::size_t leftOut = 0; // its entry in JsonObjectSalvage::leftOut
};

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
        pieceAt_ = result.bytesRead;
        pieceBegin_ = p;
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
            leaveOut(Because::cutOff, kToTheEnd);
            break;
        case State::afterKey:
        case State::inValue:
            leaveOut(Because::cutOff, kToTheEnd);
            break;
        default:
            break;
        }
        return std::move(result);
    }

    JsonObjectSalvage result;
    // The text that damage cost, in the order of the text.
    std::vector<DamagedSpan> damaged;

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
            beginMember(p);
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
                    endMember(p);
                    result.isComplete = true;
                    state_ = State::afterObject;
                    return p + 1;
                }
                if (depth_ > 0)
                    --depth_;
                break;
            case ',':
                if (depth_ == 0) {
                    endMember(p);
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
            damaged.push_back({at(p), kToTheEnd, result.leftOut.size()});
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

    std::int64_t at(const char* p) const { return pieceAt_ + (p - pieceBegin_); }

    void beginMember(const char* p)
    {
        memberAt_ = at(p);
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

    // A value too large is whole and in step with the text: nothing is looked for in it.
    void leaveOut(Because because, std::int64_t to)
    {
        if (because != Because::tooLarge)
            damaged.push_back({memberAt_, to, result.leftOut.size()});
        result.leftOut.push_back({key_, because, valueBytes_, because == Because::unreadable ? problem_ : std::string()});
    }

    void endMember(const char* p)
    {
        state_ = State::beforeKey;
        if (tooLarge_) {
            leaveOut(Because::tooLarge, at(p));
            return;
        }
        if (!readable_) {
            leaveOut(Because::unreadable, at(p));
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
            leaveOut(Because::unreadable, at(p));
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
    std::int64_t pieceAt_ = 0;
    const char* pieceBegin_ = nullptr;
    std::int64_t memberAt_ = 0;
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

// Looks for members of the given keys by their name in the text that damage cost, and reads each
// value on its own from where it starts. Damage may have put the text out of step with its strings,
// so every unescaped quote there may open a key; the value after a key found is read whatever the
// text around it, beyond the damaged text if it runs on, and several at once. A key inside an object
// is another program's member, not ours: one that opens an object, or stands where the text as far
// as it reads holds an object open (one of ours, damaged, holds none of our keys), is passed over.
class NameFinder {
public:
    struct Found {
        std::string key;
        std::int64_t at = 0;       // where its key stands
        std::optional<Json> value; // none: left out, `because`
        Because because = Because::unreadable;
        std::int64_t bytes = 0;
    };

    NameFinder(const JsonKeyNames& names, const JsonMemberLimit& limit, std::vector<DamagedSpan> spans,
               const std::vector<JsonObjectSalvage::LeftOut>& leftOut)
        : names_(names), limit_(limit), spans_(std::move(spans))
    {
        for (const auto& name : names_)
            longestName_ = std::max(longestName_, name.size());
        for (const DamagedSpan& span : spans_) {
            const std::string& key = leftOut[span.leftOut].key;
            scans_.emplace_back();
            scans_.back().at = span.from;
            scans_.back().ownMember = !key.empty() && std::find(names_.begin(), names_.end(), key) != names_.end();
        }
    }

    // How far past a piece a key, the white space around its colon and the colon are looked for.
    static constexpr std::size_t kLookAhead = 4096;
    std::size_t lookAhead() const { return longestName_ + 2 + kLookAhead; }

    // The text from offset `at` on: keys are matched at the quotes before `matchEnd`, and `end` is
    // as far as one may be read; the next piece starts at `matchEnd`.
    void feed(const char* p, const char* matchEnd, const char* end, std::int64_t at)
    {
        for (auto& capture : captures_)
            if (capture.take(p, matchEnd, at))
                close(capture);
        std::erase_if(captures_, [](const Capture& c) { return c.done; });
        const std::int64_t pieceEnd = at + (matchEnd - p);
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            const DamagedSpan& span = spans_[i];
            Scan& scan = scans_[i];
            const std::int64_t from = std::max({span.from, at, scan.at}), to = std::min(span.to, pieceEnd);
            if (from >= to)
                continue;
            for (const char* q = p + (from - at); q < p + (to - at); ++q)
                if (scan.step(*q) && scan.mayHoldOurKey())
                    match(p, q, matchEnd, end, at);
            scan.at = to;
        }
    }

    // The first offset at or after `at` whose bytes still matter; none when nothing after does.
    std::optional<std::int64_t> nextNeeded(std::int64_t at) const
    {
        if (!captures_.empty())
            return at;
        for (const DamagedSpan& span : spans_)
            if (span.to > at)
                return std::max(span.from, at);
        return std::nullopt;
    }

    std::vector<Found> finish()
    {
        for (auto& capture : captures_) {
            capture.because = Because::cutOff;
            found_.push_back({capture.key, capture.at, std::nullopt, Because::cutOff, capture.bytes});
        }
        captures_.clear();
        return std::move(found_);
    }

private:
    // One value being read from where it starts.
    struct Capture {
        std::string key;
        std::int64_t at = 0, valueAt = 0;
        std::int64_t limit = std::numeric_limits<std::int64_t>::max();
        std::string text;
        std::int64_t bytes = 0;
        std::size_t depth = 0;
        bool started = false, inString = false, escaped = false, scalar = false, done = false;
        Because because = Because::unreadable;

        static bool isScalarByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.'; }

        // Takes the bytes of its value from the text [p, end) at offset `at`; true once the value
        // ended, or was given up.
        bool take(const char* p, const char* end, std::int64_t at)
        {
            if (valueAt > at) {
                if (valueAt - at >= end - p)
                    return false;
                p += valueAt - at;
            }
            const char* from = p;
            if (!started && p < end) {
                started = true;
                scalar = !(*p == '"' || *p == '{' || *p == '[');
            }
            bool ended = false;
            while (p < end && !ended) {
                if (escaped) {
                    escaped = false;
                    ++p;
                    continue;
                }
                if (inString) {
                    const char* quote = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
                    const char* stop = quote ? quote : end;
                    const char* backslash = static_cast<const char*>(std::memchr(p, '\\', std::size_t(stop - p)));
                    if (backslash) {
                        escaped = true;
                        p = backslash + 1;
                    } else if (quote) {
                        inString = false;
                        p = quote + 1;
                        ended = depth == 0;
                    } else {
                        p = end;
                    }
                    continue;
                }
                const char c = *p;
                if (scalar) {
                    if (isScalarByte(c)) {
                        ++p;
                        continue;
                    }
                    // A literal or number run into a stray byte is no value: part of it may be gone.
                    if (!isSpace(c) && c != ',' && c != '}' && c != ']')
                        return giveUp(Because::unreadable);
                    ended = true;
                    continue;
                }
                if (c == '"') {
                    inString = true;
                } else if (c == '{' || c == '[') {
                    // Deeper than the parser reads: it can never be read.
                    if (++depth > kMaxJsonDepth)
                        return giveUp(Because::unreadable);
                } else if (c == '}' || c == ']') {
                    ended = depth <= 1;
                    depth = depth > 0 ? depth - 1 : 0;
                }
                ++p;
            }
            bytes += p - from;
            if (bytes > limit)
                return giveUp(Because::tooLarge);
            text.append(from, std::size_t(p - from));
            return ended;
        }

        bool giveUp(Because why)
        {
            because = why;
            std::string().swap(text);
            return true;
        }
    };

    // The nesting of one damaged span as far as its text reads, from its start on. Text out of step
    // with its strings hides the braces it holds in strings and shows none where there are none, so
    // a key preceded by an opening brace is always someone's object's.
    struct Scan {
        std::int64_t at = 0; // read up to here
        bool ownMember = false; // the span is a member of ours: its value's own brace holds nothing of ours
        std::vector<bool> open; // the brackets open, true for a brace
        std::size_t braces = 0;
        bool ownBrace = false; // open[0] is the own member's value brace
        bool inString = false, backslash = false;
        char lastMark = 0; // the last byte that is no white space

        // Takes one byte; true for a quote that is not escaped, seen before it toggles the string.
        bool step(char c)
        {
            if (c == '\\') {
                backslash = !backslash;
                lastMark = c;
                return false;
            }
            const bool quote = c == '"' && !backslash;
            backslash = false;
            if (quote) {
                quoteAfterBrace_ = lastMark == '{';
                inString = !inString;
                lastMark = c;
                return true;
            }
            if (!inString) {
                if (c == '{' || c == '[') {
                    ownBrace = ownBrace || (ownMember && open.empty() && c == '{' && !pushed_);
                    pushed_ = true;
                    open.push_back(c == '{');
                    braces += c == '{';
                } else if ((c == '}' || c == ']') && !open.empty()) {
                    braces -= open.back();
                    open.pop_back();
                    ownBrace = ownBrace && !open.empty();
                }
            }
            if (!isSpace(c))
                lastMark = c;
            return false;
        }
        // At the quote last stepped over.
        bool mayHoldOurKey() const { return !quoteAfterBrace_ && braces <= std::size_t(ownBrace ? 1 : 0); }

    private:
        bool quoteAfterBrace_ = false;
        bool pushed_ = false;
    };

    // A key of ours opened by the quote at q, followed by a colon: its value is read from there on.
    void match(const char* p, const char* q, const char* matchEnd, const char* end, std::int64_t at)
    {
        for (const auto& name : names_) {
            if (end - q <= std::ptrdiff_t(name.size()) + 1)
                continue;
            const char* r = q + 1 + name.size();
            if (*r != '"' || std::memcmp(q + 1, name.data(), name.size()) != 0)
                continue;
            const char* limitOfSpace = end - r > std::ptrdiff_t(kLookAhead) + 1 ? r + 1 + kLookAhead : end;
            for (++r; r < limitOfSpace && isSpace(*r); ++r) {
            }
            if (r >= limitOfSpace || *r != ':')
                return;
            for (++r; r < limitOfSpace && isSpace(*r); ++r) {
            }
            if (r >= limitOfSpace)
                return;
            // A value of ours never holds its own key: one still open when the key comes again was
            // damaged, and gives way. So memory holds at most one value of each key.
            for (auto& open : captures_) {
                if (open.key == name && !open.done) {
                    open.because = Because::unreadable;
                    std::string().swap(open.text);
                    close(open);
                }
            }
            std::erase_if(captures_, [](const Capture& c) { return c.done; });
            Capture capture;
            capture.key = name;
            capture.at = at + (q - p);
            capture.valueAt = at + (r - p);
            if (limit_)
                capture.limit = limit_(name);
            if (capture.take(p, matchEnd, at))
                close(capture);
            if (!capture.done)
                captures_.push_back(std::move(capture));
            return;
        }
    }

    void close(Capture& capture)
    {
        capture.done = true;
        Found found{capture.key, capture.at, std::nullopt, capture.because, capture.bytes};
        if (!capture.text.empty()) {
            try {
                found.value = parseJson(QByteArray::fromRawData(capture.text.data(), qsizetype(capture.text.size())));
            } catch (const DecodingError&) {
                found.because = Because::unreadable;
            }
        }
        std::string().swap(capture.text);
        found_.push_back(std::move(found));
    }

    const JsonKeyNames& names_;
    const JsonMemberLimit& limit_;
    std::vector<DamagedSpan> spans_;
    std::vector<Scan> scans_;
    std::size_t longestName_ = 0;
    std::vector<Capture> captures_;
    std::vector<Found> found_;
};

// Takes in what was found by name: for each key, its last readable value, unless a member of that
// key was read whole: damaged text may hold an older copy of it, and never stands above what reads.
void takeFound(JsonObjectSalvage& result, std::vector<NameFinder::Found> found, const std::vector<DamagedSpan>& damaged)
{
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::map<std::string, NameFinder::Found*> readable, lost;
    for (auto& f : found)
        (f.value ? readable : lost)[f.key] = &f;
    // Taken in the order the text holds them.
    std::vector<NameFinder::Found*> winners;
    for (const auto& [key, f] : readable)
        winners.push_back(f);
    std::sort(winners.begin(), winners.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    auto& storage = static_cast<Json::object_t::Container&>(result.members.get_ref<Json::object_t&>());
    for (NameFinder::Found* f : winners) {
        const std::string& key = f->key;
        const auto member = std::find_if(storage.begin(), storage.end(), [&](const auto& m) { return m.first == key; });
        if (member != storage.end())
            continue;
        storage.emplace_back(key, std::move(*f->value));
        result.memberBytes.emplace_back(key, f->bytes);
        result.foundByName.push_back(key);
        // The member left out was this one: what it cost is the text beside its value.
        for (const DamagedSpan& span : damaged) {
            auto& leftOut = result.leftOut[span.leftOut];
            if (span.from <= f->at && f->at < span.to && leftOut.key == key) {
                leftOut.key.clear();
                leftOut.because = Because::unreadable;
                leftOut.problem = "text beside the value of \"" + key + "\"";
            }
        }
    }
    for (const auto& [key, f] : lost) {
        if (readable.count(key) || result.members.contains(key)
            || std::any_of(result.leftOut.begin(), result.leftOut.end(), [&](const auto& l) { return l.key == key; }))
            continue;
        result.leftOut.push_back({key, f->because, f->bytes, f->because == Because::unreadable ? "its value cannot be read" : ""});
    }
}
} // namespace

JsonObjectSalvage salvageJsonObject(const QByteArray& text, const JsonMemberLimit& limit, const JsonKeyNames& findByName)
{
    Salvager salvager(limit);
    salvager.feed(text.constData(), text.constData() + text.size());
    JsonObjectSalvage result = salvager.finish();
    if (findByName.empty() || salvager.damaged.empty())
        return result;
    NameFinder finder(findByName, limit, salvager.damaged, result.leftOut);
    if (const auto from = finder.nextNeeded(0); from && *from < text.size()) {
        const char* end = text.constData() + text.size();
        finder.feed(text.constData() + *from, end, end, *from);
    }
    takeFound(result, finder.finish(), salvager.damaged);
    return result;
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

namespace {

// Large enough that the system calls cost little next to the scan, small beside any file.
constexpr std::size_t kPiece = 1 << 20;

// Reads what the finder needs of the text at `base` in the descriptor, piece by piece; false on a
// read error.
bool findByNameIn(int fd, off_t base, NameFinder& finder, std::string* error)
{
    const std::size_t size = kPiece + finder.lookAhead();
    const std::unique_ptr<char[]> piece(new char[size]);
    std::optional<std::int64_t> at = finder.nextNeeded(0);
    while (at) {
        std::size_t n = 0;
        while (n < size) {
            const ssize_t got = ::pread(fd, piece.get() + n, size - n, base + off_t(*at) + off_t(n));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *error = std::strerror(errno);
                return false;
            }
            if (got == 0)
                break;
            n += std::size_t(got);
        }
        if (n == 0)
            break;
        // Short of a whole piece and what follows it: the text ends within this read.
        const std::size_t matched = n == size ? kPiece : n;
        finder.feed(piece.get(), piece.get() + matched, piece.get() + n, *at);
        if (matched == n && n < size)
            break;
        at = finder.nextNeeded(*at + std::int64_t(matched));
    }
    return true;
}

} // namespace

JsonObjectSalvage salvageJsonObject(int fd, const JsonMemberLimit& limit, const JsonKeyNames& findByName)
{
    const off_t base = ::lseek(fd, 0, SEEK_CUR);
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
    JsonObjectSalvage result = salvager.finish();
    // A descriptor that cannot seek (a pipe) is read once.
    if (findByName.empty() || salvager.damaged.empty() || base < 0)
        return result;
    NameFinder finder(findByName, limit, salvager.damaged, result.leftOut);
    std::string error;
    if (!findByNameIn(fd, base, finder, &error) && result.readError.empty())
        result.readError = error;
    takeFound(result, finder.finish(), salvager.damaged);
    return result;
}

} // namespace orvo

#include "lease/AIAppLeaseEnvelope.h"

#include "platform/Json.h"

#include <charconv>
#include <string_view>

namespace orvo {

namespace {

// Agents write nearly every envelope as one flat object of plain ASCII strings, small integers and
// nulls. Such a line is read here without building a document; any other line (escapes, other
// text, nesting, other numbers, a missing key or a mismatched type) goes through the full parser,
// which answers it as it always has, so both roads agree on every line.
class PlainEnvelopeReader {
public:
    explicit PlainEnvelopeReader(QByteArrayView line) : p_(line.constData()), end_(line.constData() + line.size()) {}

    std::optional<AIAppLeaseEnvelope> read()
    {
        skipBlanks();
        if (!take('{'))
            return std::nullopt;
        skipBlanks();
        if (!take('"'))
            return std::nullopt;
        for (;;) {
            std::string_view key;
            if (!readText(key))
                return std::nullopt;
            skipBlanks();
            if (!take(':'))
                return std::nullopt;
            skipBlanks();
            Value value;
            if (!readValue(value))
                return std::nullopt;
            // A repeated key keeps its last value, as the full parser does.
            if (Value* slot = slotFor(key))
                *slot = value;
            skipBlanks();
            if (take('}'))
                break;
            if (!take(','))
                return std::nullopt;
            skipBlanks();
            if (!take('"'))
                return std::nullopt;
        }
        skipBlanks();
        if (p_ != end_)
            return std::nullopt;
        return envelope();
    }

private:
    struct Value {
        enum class Kind { absent, null, text, integer } kind = Kind::absent;
        std::string_view text;
        std::int64_t integer = 0;
    };

    bool take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    void skipBlanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
            ++p_;
    }

    // After the opening quote, up to and past the closing one.
    bool readText(std::string_view& out)
    {
        const char* start = p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, std::size_t(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return false;
            ++p_;
        }
        return false;
    }

    bool readValue(Value& out)
    {
        if (take('"')) {
            out.kind = Value::Kind::text;
            return readText(out.text);
        }
        if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
            p_ += 4;
            out.kind = Value::Kind::null;
            return true;
        }
        // Integers of up to 18 digits, without a leading zero or "-0": they fit in 64 bits and
        // read the same whichever parser reads them. A fraction or an exponent after them ends the
        // object nowhere, so such a line goes to the full parser.
        const bool negative = take('-');
        const char* digits = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        const std::size_t count = std::size_t(p_ - digits);
        if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || negative)))
            return false;
        std::int64_t value = 0;
        std::from_chars(digits, p_, value);
        out.kind = Value::Kind::integer;
        out.integer = negative ? -value : value;
        return true;
    }

    Value* slotFor(std::string_view key)
    {
        if (key == "action")
            return &action_;
        if (key == "requestId")
            return &requestId_;
        if (key == "holderId")
            return &holderId_;
        if (key == "appKey")
            return &appKey_;
        if (key == "leaseSeconds")
            return &leaseSeconds_;
        if (key == "result")
            return &result_;
        if (key == "timeoutSeconds")
            return &timeoutSeconds_;
        return nullptr;
    }

    static QString text(const Value& v) { return QString::fromLatin1(v.text.data(), qsizetype(v.text.size())); }

    // nullopt: the full parser decides.
    static bool optionalInteger(const Value& v, std::optional<std::int64_t>& out)
    {
        if (v.kind == Value::Kind::integer)
            out = v.integer;
        return v.kind != Value::Kind::text;
    }

    std::optional<AIAppLeaseEnvelope> envelope() const
    {
        if (action_.kind != Value::Kind::text || requestId_.kind != Value::Kind::text || holderId_.kind != Value::Kind::text
            || appKey_.kind != Value::Kind::text)
            return std::nullopt;
        const auto action = fromRawValue<AIAppLeaseAction>(action_.text);
        if (!action)
            return std::nullopt;
        AIAppLeaseEnvelope e;
        e.action = *action;
        e.requestId = text(requestId_);
        e.holderId = text(holderId_);
        e.appKey = text(appKey_);
        if (!optionalInteger(leaseSeconds_, e.leaseSeconds) || !optionalInteger(timeoutSeconds_, e.timeoutSeconds))
            return std::nullopt;
        if (result_.kind == Value::Kind::integer)
            return std::nullopt;
        if (result_.kind == Value::Kind::text) {
            e.result = fromRawValue<AIAppLeaseReplyResult>(result_.text);
            if (!e.result)
                return std::nullopt;
        }
        return e;
    }

    const char* p_;
    const char* const end_;
    Value action_, requestId_, holderId_, appKey_, leaseSeconds_, result_, timeoutSeconds_;
};

} // namespace

std::optional<AIAppLeaseEnvelope> AIAppLeaseEnvelope::fromLine(QByteArrayView line)
{
    if (auto plain = PlainEnvelopeReader(line).read())
        return plain;
    return fromDocument(line);
}

std::optional<AIAppLeaseEnvelope> AIAppLeaseEnvelope::fromDocument(QByteArrayView line)
{
    const std::optional<Json> json = tryParseJson(line.toByteArray());
    if (!json)
        return std::nullopt;
    try {
        return decodeJson<AIAppLeaseEnvelope>(*json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

AIAppLeaseEnvelope JsonCoder<AIAppLeaseEnvelope>::decode(const Json& v)
{
    AIAppLeaseEnvelope e;
    e.action = decodeRequired<AIAppLeaseAction>(v, "action");
    e.requestId = decodeRequired<QString>(v, "requestId");
    e.holderId = decodeRequired<QString>(v, "holderId");
    e.appKey = decodeRequired<QString>(v, "appKey");
    e.leaseSeconds = decodeIfPresent<std::int64_t>(v, "leaseSeconds");
    e.result = decodeIfPresent<AIAppLeaseReplyResult>(v, "result");
    e.timeoutSeconds = decodeIfPresent<std::int64_t>(v, "timeoutSeconds");
    return e;
}

Json JsonCoder<AIAppLeaseEnvelope>::encode(const AIAppLeaseEnvelope& v)
{
    Json out = Json::object();
    out["action"] = encodeJson(v.action);
    out["requestId"] = encodeJson(v.requestId);
    out["holderId"] = encodeJson(v.holderId);
    out["appKey"] = encodeJson(v.appKey);
    if (v.leaseSeconds)
        out["leaseSeconds"] = *v.leaseSeconds;
    if (v.result)
        out["result"] = encodeJson(*v.result);
    if (v.timeoutSeconds)
        out["timeoutSeconds"] = *v.timeoutSeconds;
    return out;
}

} // namespace orvo

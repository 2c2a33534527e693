#include "lease/AIAppLeaseListResponse.h"

#include <string>
#include <utility>

namespace orvo {

namespace {

// A JSON string as the encoder writes it: UTF-8 as is, the quote, the backslash and the control
// characters escaped (the short forms where JSON has them, else \u00xx in lower-case hex). Every
// list reply writes each lease's texts, so the reply is made in a std::string, whose appends are
// inline, and the runs between escapes go in whole, not byte by byte.
void appendLeaseJsonText(std::string& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Keys, holders, dates and codes are nearly always plain ASCII: copied over in one pass, without
    // a UTF-8 copy.
    const std::size_t at = out.size();
    out.resize(at + std::size_t(text.size()));
    char* to = out.data() + at;
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') {
            plain = false;
            break;
        }
        *to++ = char(u);
    }
    if (plain) {
        out += '"';
        return;
    }
    out.resize(at);
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch != '"' && ch != '\\')
            continue;
        out.append(run, std::size_t(p - run));
        run = p + 1;
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[ch >> 4];
            out += hex[ch & 0xf];
        }
    }
    out.append(run, std::size_t(end - run));
    out += '"';
}

} // namespace

QByteArray dumpLeaseListResponse(const AIAppLeaseListResponse& v)
{
    std::string out;
    out.reserve(96 + v.leases.size() * 128);
    out += "{\"requestId\":";
    appendLeaseJsonText(out, v.requestId);
    out += ",\"code\":\"";
    out += rawValueView(v.code);
    out += "\",\"responseCode\":";
    appendLeaseJsonText(out, v.responseCode);
    out += ",\"leases\":{";
    bool first = true;
    for (const auto& [key, entry] : v.leases) {
        if (!std::exchange(first, false))
            out += ',';
        appendLeaseJsonText(out, key);
        out += ":{\"holderId\":";
        appendLeaseJsonText(out, entry.holderId);
        out += ",\"leaseUntil\":";
        appendLeaseJsonText(out, entry.leaseUntil);
        out += ",\"status\":";
        appendLeaseJsonText(out, entry.status);
        out += '}';
    }
    out += "}}";
    return QByteArray(out.data(), qsizetype(out.size()));
}

AIAppLeaseListResponse::AIAppLeaseListResponse(QString requestId, AIAppLeaseResponseCode code, std::optional<QString> responseCode,
                                               std::map<QString, AIAppLeaseListEntry> leases)
    : requestId(std::move(requestId))
    , code(code)
    , responseCode(responseCode ? std::move(*responseCode) : rawValue(code))
    , leases(std::move(leases))
{
}

AIAppLeaseListResponse JsonCoder<AIAppLeaseListResponse>::decode(const Json& v)
{
    return {decodeRequired<QString>(v, "requestId"), decodeRequired<AIAppLeaseResponseCode>(v, "code"),
            decodeRequired<QString>(v, "responseCode"), decodeRequired<std::map<QString, AIAppLeaseListEntry>>(v, "leases")};
}

Json JsonCoder<AIAppLeaseListResponse>::encode(const AIAppLeaseListResponse& v)
{
    Json out = Json::object();
    out["requestId"] = encodeJson(v.requestId);
    out["code"] = encodeJson(v.code);
    out["responseCode"] = encodeJson(v.responseCode);
    out["leases"] = encodeJson(v.leases);
    return out;
}

} // namespace orvo

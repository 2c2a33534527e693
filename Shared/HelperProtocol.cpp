/*
 * Turns requests and replies into single lines of JSON and back, and reads typed arguments out of
 * them. Incoming text passes a nesting check, then a parse that does not throw, then checks of its
 * fields; a bad request becomes a rejection with an error, a bad reply becomes nothing. The
 * encoders share one function that ends the line, and the argument readers share the number
 * conversions, so ranges are enforced in one place. No state is kept between calls.
 */
#include "Shared/HelperProtocol.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace orvo::helperprotocol {

namespace {

// methodName uses the enum value as an index, so a row must sit at its method's numeric position.
// If kMethodCount grew without a new row, the last entry would be zero-filled and carry an empty
// name.
constexpr std::array<std::pair<Method, std::string_view>, kMethodCount> kMethodNames{{
    {Method::terminateProcess, "terminateProcess"},
    {Method::setProcessPriority, "setProcessPriority"},
    {Method::getProcessInfo, "getProcessInfo"},
    {Method::getVersion, "getVersion"},
    {Method::scanSystemProcesses, "scanSystemProcesses"},
    {Method::terminateProcesses, "terminateProcesses"},
    {Method::terminateProcessGroups, "terminateProcessGroups"},
    {Method::cleanupSystemProcesses, "cleanupSystemProcesses"},
    {Method::getProcessArguments, "getProcessArguments"},
    {Method::getNetworkSamples, "getNetworkSamples"},
    {Method::setPerformanceDiagnosticsEnabled, "setPerformanceDiagnosticsEnabled"},
    {Method::getPerformanceDiagnostics, "getPerformanceDiagnostics"},
}};

std::optional<Json> parseObject(std::string_view line)
{
    // Runs before the parse, so text nested too deeply is refused before a tree is built from it.
    if (!nestingWithin(line, kMaxJsonDepth))
        return std::nullopt;
    // With exceptions off, bad syntax comes back as a discarded value, which the next test turns
    // into nothing. A valid array or bare number is refused there too.
    Json parsed = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

bool isUsableId(const Json& id)
{
    // Fractions, booleans and null are not usable. parseReply admits null separately.
    return id.is_number_integer() || id.is_string();
}

std::string line(const Json& value)
{
    // Invalid UTF-8 in a string (a process name, an argument) is replaced, never thrown over.
    std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dump is compact and escapes line breaks inside strings, so this is the one raw newline
    // in the message and can mark its end.
    out += '\n';
    return out;
}

std::optional<std::int64_t> readInt64Value(const Json& value)
{
    // The unsigned case must come first: is_number_integer is true for unsigned values as well,
    // and reading 9223372036854775808 as signed would wrap to a negative number instead of being
    // refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int32_t> readInt32Value(const Json& value)
{
    const auto v = readInt64Value(value);
    // The value is compared while still 64 bits wide, so 2147483648 gives nothing rather than
    // wrapping to -2147483648.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*v);
}

std::optional<std::uint64_t> readUInt64Value(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, so this branch serves signed values
    // built in code. A negative number gives nothing.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::uint64_t(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

std::string_view methodName(Method method)
{
    return kMethodNames[std::size_t(method)].second;
}

std::optional<Method> methodFromName(std::string_view name)
{
    for (const auto& [method, text] : kMethodNames)
        if (text == name)
            return method;
    return std::nullopt;
}

Error scanSizeFailed()
{
    return {kScanErrorDomain, 1, "sysctl size failed"};
}

Error scanDataFailed()
{
    return {kScanErrorDomain, 2, "sysctl data failed"};
}

Error samplerUnavailable()
{
    return {kSamplerErrorDomain, 1, "the network sampler (orvo-netsample) is unavailable"};
}

Error protocolError(ProtocolErrorCode code)
{
    const char* text = "";
    switch (code) {
    case ProtocolErrorCode::malformedRequest:
        text = "The request is not a JSON object with an id, a method and arguments.";
        break;
    case ProtocolErrorCode::lineTooLong:
        text = "The request line is too long.";
        break;
    case ProtocolErrorCode::unknownMethod:
        text = "The helper has no such method.";
        break;
    case ProtocolErrorCode::invalidArguments:
        text = "The arguments do not fit the method.";
        break;
    case ProtocolErrorCode::tooManyRequests:
        text = "Too many requests on one connection.";
        break;
    case ProtocolErrorCode::callerNotAllowed:
        text = "The helper serves only root, the group orvo and the user who installed it.";
        break;
    case ProtocolErrorCode::tooManyConnections:
        text = "The helper has too many connections; try again later.";
        break;
    }
    return {kProtocolErrorDomain, std::int64_t(code), text};
}

Error systemError(const std::string& domain, int errorNumber)
{
    return {domain, errorNumber, std::strerror(errorNumber)};
}

// The order of the checks decides what a rejection can carry: until a usable id has been read it
// holds null, afterwards the caller's own id, so the sender can match the error to its request.
// The method is checked before the arguments, so a request wrong in both is reported as an unknown
// method.
std::variant<Request, RejectedRequest> parseRequest(std::string_view text)
{
    const auto object = parseObject(text);
    if (!object)
        return RejectedRequest{nullptr, protocolError(ProtocolErrorCode::malformedRequest)};
    const auto idField = object->find("id");
    if (idField == object->end() || !isUsableId(*idField))
        return RejectedRequest{nullptr, protocolError(ProtocolErrorCode::malformedRequest)};
    // A copy, because the parsed object is const; it is then moved into whichever result is
    // returned.
    Json id = *idField;
    const auto methodField = object->find("method");
    if (methodField == object->end() || !methodField->is_string())
        return RejectedRequest{std::move(id), protocolError(ProtocolErrorCode::malformedRequest)};
    const auto method = methodFromName(methodField->get_ref<const std::string&>());
    if (!method)
        return RejectedRequest{std::move(id), protocolError(ProtocolErrorCode::unknownMethod)};
    Json args = Json::object();
    // Leaving "args" out means an empty object, but "args": null is present and not an object, so
    // it is rejected.
    if (const auto argsField = object->find("args"); argsField != object->end()) {
        if (!argsField->is_object())
            return RejectedRequest{std::move(id), protocolError(ProtocolErrorCode::invalidArguments)};
        args = *argsField;
    }
    return Request{std::move(id), *method, std::move(args)};
}

std::string encodeRequest(const Json& id, Method method, const Json& args)
{
    Json request = Json::object();
    request["id"] = id;
    request["method"] = std::string(methodName(method));
    request["args"] = args;
    return line(request);
}

std::string encodeValues(const Json& id, const Json& values)
{
    Json reply = Json::object();
    reply["id"] = id;
    // Anything but an array is sent as [], since parseReply refuses a reply whose values are not
    // an array.
    reply["values"] = values.is_array() ? values : Json::array();
    return line(reply);
}

std::string encodeError(const Json& id, const Error& error)
{
    Json reply = Json::object();
    reply["id"] = id;
    reply["error"] = Json{{"domain", error.domain}, {"code", error.code}, {"description", error.description}};
    return line(reply);
}

std::optional<Reply> parseReply(std::string_view text)
{
    // Replies are the helper's own and nest three levels at most.
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    const auto idField = object->find("id");
    // Null is accepted here because a request rejected before its id was read is answered with a
    // null id.
    if (idField == object->end() || !(isUsableId(*idField) || idField->is_null()))
        return std::nullopt;
    Reply reply{*idField, std::nullopt, std::nullopt};
    // An error takes precedence: when the reply also has "values", they are ignored. A malformed
    // error spoils the whole reply instead of falling back to the values.
    if (const auto error = object->find("error"); error != object->end()) {
        if (!error->is_object())
            return std::nullopt;
        const auto domain = error->find("domain");
        const auto code = error->find("code");
        const auto description = error->find("description");
        if (domain == error->end() || !domain->is_string() || code == error->end() || description == error->end()
            || !description->is_string())
            return std::nullopt;
        const auto number = readInt64Value(*code);
        if (!number)
            return std::nullopt;
        reply.error = Error{domain->get<std::string>(), *number, description->get<std::string>()};
        return reply;
    }
    const auto values = object->find("values");
    // A reply with neither an error nor an array of values is refused, so a parsed reply holds
    // exactly one of the two.
    if (values == object->end() || !values->is_array())
        return std::nullopt;
    reply.values = *values;
    return reply;
}

std::optional<std::int32_t> readInt32(const Json& args, const char* key)
{
    // A missing key, a wrong type and a number out of range all give nothing, so the caller cannot
    // tell them apart.
    const auto field = args.find(key);
    if (field == args.end())
        return std::nullopt;
    return readInt32Value(*field);
}

std::optional<std::uint64_t> readUInt64(const Json& args, const char* key)
{
    const auto field = args.find(key);
    if (field == args.end())
        return std::nullopt;
    return readUInt64Value(*field);
}

std::optional<bool> readBool(const Json& args, const char* key)
{
    const auto field = args.find(key);
    if (field == args.end() || !field->is_boolean())
        return std::nullopt;
    return field->get<bool>();
}

// All or nothing: [1, 2, "x"] gives nothing rather than the two good numbers, while [] gives an
// empty list, which differs from nothing.
std::optional<std::vector<std::int32_t>> readInt32Array(const Json& args, const char* key)
{
    const auto field = args.find(key);
    if (field == args.end() || !field->is_array())
        return std::nullopt;
    std::vector<std::int32_t> values;
    values.reserve(field->size());
    for (const auto& element : *field) {
        const auto value = readInt32Value(element);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<std::vector<std::optional<std::uint64_t>>> readOptionalUInt64Array(const Json& args, const char* key, std::size_t length)
{
    const auto field = args.find(key);
    // A missing key is not a failure: with length 3 the result is three empty entries, the same as
    // for [null, null, null].
    if (field == args.end())
        return std::vector<std::optional<std::uint64_t>>(length);
    // A list of another length is refused, so a returned list has exactly the requested number of
    // entries.
    if (!field->is_array() || field->size() != length)
        return std::nullopt;
    std::vector<std::optional<std::uint64_t>> values;
    values.reserve(length);
    for (const auto& element : *field) {
        if (element.is_null()) {
            // Null keeps its place as an empty entry, so the values after it stay at their own
            // positions.
            values.emplace_back();
            continue;
        }
        const auto value = readUInt64Value(element);
        if (!value)
            return std::nullopt;
        values.push_back(value);
    }
    return values;
}

// Counts open brackets in one pass without checking the syntax, which is left to the parser. With
// limit 2, "[[1]]" passes and "[[[" fails at its third bracket. Brackets inside strings do not
// count, hence the tracking of quotes.
bool nestingWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so \" does not end the
            // string, and in \\" the second backslash is used up and the quote does end it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // Keeps a stray closing bracket from wrapping the unsigned depth to a huge value,
            // which would make the next opening bracket wrap it back to 0.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace orvo::helperprotocol

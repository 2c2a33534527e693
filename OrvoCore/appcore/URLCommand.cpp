/*
 * Takes a command URL apart and looks up its arguments. parse() checks the scheme and the length,
 * then fills a URLCommand, whose lookups search the query items in URL order. An argument without
 * a value stays distinct from one with an empty value throughout.
 */
#include "appcore/URLCommand.h"

namespace orvo {

namespace {
// Query items as the URL carries them: split on "&", each at its first "=", then percent-decoded.
// QUrlQuery would merge "?a" and "?a=" into one form; the commands tell them apart.
std::vector<URLQueryItem> queryItems(const QUrl& url)
{
    std::vector<URLQueryItem> items;
    // Kept encoded until it is split, so an escaped separator stays part of its value: "a=x%26y"
    // is one item with the value "x&y".
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return items;
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const auto decode = [](const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
        if (equals < 0)
            items.push_back({decode(piece), std::nullopt});
        else
            items.push_back({decode(piece.left(equals)), decode(piece.mid(equals + 1))});
    }
    return items;
}

// Only the outer slashes go: "/a/b/" gives "a/b", and "///" gives an empty string.
QString trimmedSlashes(const QString& path)
{
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.mid(begin, end - begin);
}
} // namespace

std::optional<URLCommand> URLCommand::parse(const QUrl& url, const QString& scheme)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.scheme().toLower() != scheme.toLower())
        return std::nullopt;
    if (url.toEncoded().size() > kMaxURLLength)
        return std::nullopt;
    URLCommand command;
    command.url = url;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const QString path = trimmedSlashes(url.path(QUrl::FullyDecoded).toLower());
    if (!host.isEmpty()) {
        command.category = host;
        command.action = path;
    } else {
        // Without a host, as in scheme:category, the whole path is the category and the action
        // stays empty.
        command.category = path;
    }
    if (url.hasQuery())
        command.query = queryItems(url);
    return command;
}

const URLQueryItem* URLCommand::firstItem(std::initializer_list<QStringView> names) const
{
    if (!query)
        return nullptr;
    // The URL's order decides, not that of the names: "?b=1&a=2" searched for a or b gives b. The
    // pointer refers into query and is valid only while that is unchanged.
    for (const URLQueryItem& item : *query)
        for (QStringView name : names)
            if (item.name == name)
                return &item;
    return nullptr;
}

std::optional<QString> URLCommand::nonEmptyValue(std::initializer_list<QStringView> names) const
{
    const URLQueryItem* item = firstItem(names);
    // Only the first match counts: "?id=&id=5" gives none for id.
    if (!item || !item->value || item->value->isEmpty())
        return std::nullopt;
    return item->value;
}

bool URLCommand::resolveBoolean(const URLQueryItem* item, bool current)
{
    if (item && item->value) {
        const QString value = item->value->toLower();
        if (value == u"true" || value == u"1" || value == u"yes")
            return true;
        if (value == u"false" || value == u"0" || value == u"no")
            return false;
    }
    return !current;
}

} // namespace orvo

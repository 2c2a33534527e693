#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <initializer_list>
#include <optional>
#include <vector>

namespace orvo {

// One argument of a URL command: "?name" has no value, "?name=" an empty one.
struct URLQueryItem {
    QString name;
    std::optional<QString> value;
    bool operator==(const URLQueryItem&) const = default;
};

// A URL of our scheme taken apart: scheme://category/action?arguments, or scheme:category.
struct URLCommand {
    // Longer URLs are refused before they are taken apart: no command needs more, and a script
    // that sends megabytes is broken or hostile.
    static constexpr qsizetype kMaxURLLength = 8192;

    QString category;
    QString action;
    // None when the URL has no query at all.
    std::optional<std::vector<URLQueryItem>> query;
    QUrl url;

    // Host and path lower-cased, slashes trimmed from the path; the query's names keep their case.
    // None when the scheme is missing or is not `scheme` (compared lower-cased), or the URL is
    // invalid or too long.
    static std::optional<URLCommand> parse(const QUrl& url, const QString& scheme);

    // The first item whose name is any of the names (exact, case-sensitive), even without value.
    const URLQueryItem* firstItem(std::initializer_list<QStringView> names) const;
    // That item's value, when it has a non-empty one.
    std::optional<QString> nonEmptyValue(std::initializer_list<QStringView> names) const;

    // A switch argument: "true", "1", "yes" (any case) turn it on, "false", "0", "no" off;
    // anything else, no value or no item toggles the current state.
    static bool resolveBoolean(const URLQueryItem* item, bool current);
};

} // namespace orvo

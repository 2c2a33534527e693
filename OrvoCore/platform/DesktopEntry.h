#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace orvo {

// One freedesktop desktop entry (or any file of the same key file format, such as an icon
// theme's index.theme). Parsing is tolerant: a malformed line is skipped and counted, never fatal.
class DesktopEntry {
public:
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    static inline const QString kMainGroup = QStringLiteral("Desktop Entry");

    DesktopEntry() = default;

    // Reads a regular file of at most kMaxFileSize bytes; nullopt when it cannot be read.
    // keptLocales: when given, Key[locale] lines of other locales are skipped unread (a desktop's
    // entries carry dozens of languages each, of which one is ever shown).
    static std::optional<DesktopEntry> load(const QString& path, const QStringList* keptLocales = nullptr);
    // origin names the file in log lines.
    static DesktopEntry parse(const QByteArray& data, const QString& origin = {}, const QStringList* keptLocales = nullptr);

    const QString& path() const { return path_; }
    bool hasGroup(const QString& group) const { return findGroup(group) != nullptr; }
    QStringList groups() const;
    int malformedLineCount() const { return malformedLines_; }

    // The value as written in the file, escapes included.
    std::optional<QString> rawValue(const QString& key, const QString& group = kMainGroup) const;
    // A string value with its escapes (\s \n \t \r \\) resolved.
    std::optional<QString> string(const QString& key, const QString& group = kMainGroup) const;
    // The best Key[locale] for the locale (lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang),
    // else the plain key. An empty locale means the process's message locale.
    std::optional<QString> localeString(const QString& key, const QString& locale = {},
                                        const QString& group = kMainGroup) const;
    // A ';'-separated list; "\;" is a literal semicolon. Empty when the key is absent.
    QStringList stringList(const QString& key, const QString& group = kMainGroup) const;
    std::optional<bool> boolean(const QString& key, const QString& group = kMainGroup) const;

    std::optional<QString> type() const { return string(QStringLiteral("Type")); }
    std::optional<QString> name(const QString& locale = {}) const { return localeString(QStringLiteral("Name"), locale); }
    std::optional<QString> icon() const { return localeString(QStringLiteral("Icon")); }
    std::optional<QString> exec() const { return string(QStringLiteral("Exec")); }
    std::optional<QString> startupWMClass() const { return string(QStringLiteral("StartupWMClass")); }
    bool isHidden() const { return boolean(QStringLiteral("Hidden")).value_or(false); }
    bool noDisplay() const { return boolean(QStringLiteral("NoDisplay")).value_or(false); }

    // The Exec command line as an argument vector, field codes removed; nullopt when absent or
    // malformed (an unterminated quote).
    std::optional<QStringList> execArguments() const;
    // The program Exec= starts: the first argument, past an "env VAR=value ..." prefix.
    std::optional<QString> execProgram() const;

    // Splits an Exec value (string escapes already resolved) by the Exec quoting rules and drops
    // the field codes (%f %F %u %U %i %c %k and the deprecated ones); "%%" is a literal '%'.
    static std::optional<QStringList> parseExec(const QString& exec);
    static QString unescape(const QString& value);
    // Candidate suffixes for Key[...], best first.
    static QStringList localeVariants(const QString& locale);
    // LC_ALL, else LC_MESSAGES, else LANG; empty for the C and POSIX locales.
    static QString currentLocale();

private:
    // The installed applications' index keeps every entry for the life of the program: a group is
    // a vector sorted by key, exactly as large as its keys, not a hash table of spare slots.
    struct Group {
        QString name;
        std::vector<std::pair<QString, QString>> values; // sorted by key, each key once
    };
    const Group* findGroup(const QString& name) const;

    QString path_;
    std::vector<Group> groups_; // in the file's order
    int malformedLines_ = 0;
};

} // namespace orvo

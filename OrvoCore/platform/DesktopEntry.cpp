/*
 * Reads desktop entry files into groups of sorted keys and answers typed lookups from them. load()
 * reads the bytes under a size limit and passes them to parse(), which skips and counts broken
 * lines instead of failing and keeps values as written. Escapes are resolved only at lookup:
 * string() unescapes the whole value, while stringList() splits first and unescapes each item.
 * Both find their value through rawValue(), whose binary search needs the order parse() leaves
 * behind. Command lines take a further step through parseExec(), which handles quotes and field
 * codes.
 */
#include "platform/DesktopEntry.h"

#include "platform/Logging.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo {

namespace {

bool isKeyCharacter(QChar c)
{
    // Plain ASCII ranges: QChar's own letter test would also let in letters of other scripts.
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
        || c == QLatin1Char('.');
}

// Key, or Key[locale] with a non-empty locale.
bool isValidKey(const QString& key)
{
    if (key.isEmpty())
        return false;
    // Stops at the first character that cannot be in a plain key; after it only a bracketed locale
    // may follow.
    qsizetype i = 0;
    while (i < key.size() && isKeyCharacter(key[i]))
        ++i;
    if (i == 0)
        return false;
    if (i == key.size())
        return true;
    // The rest needs both brackets and at least one character between them: in Name[de] four
    // characters remain from i = 4, while Name[] leaves two and is refused.
    if (key[i] != QLatin1Char('[') || !key.endsWith(QLatin1Char(']')) || key.size() - i < 3)
        return false;
    for (qsizetype j = i + 1; j < key.size() - 1; ++j) {
        const QChar c = key[j];
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c.isSpace())
            return false;
    }
    return true;
}

bool isValidGroupName(QStringView name)
{
    if (name.isEmpty())
        return false;
    // A bracket inside the name is refused, so [a]b] is no header. Characters beyond ASCII are
    // allowed.
    for (QChar c : name)
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// Reads at most limit + 1 bytes of a regular file without blocking on a FIFO or a device.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The file type is checked afterwards on the descriptor, so
    // the file checked is the file read even if the path changes in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // Zeroed because the branch below looks at st_mode even when fstat() failed; a mode of 0 is no
    // regular file, so nothing is logged then.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        if (S_ISREG(st.st_mode) && st.st_size > limit)
            qCInfo(log::desktopEntry(), "ignoring %s: larger than %lld bytes", qUtf8Printable(path), qlonglong(limit));
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    // The one byte beyond the limit tells a file of exactly the limit from one that grew past it
    // after fstat().
    data.resize(qsizetype(limit + 1));
    qsizetype filled = 0;
    while (filled < data.size()) {
        // A read may return fewer bytes than asked for, so only a result of 0 marks the end of the
        // file.
        const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    if (filled > limit) {
        // Grew while we read it.
        qCInfo(log::desktopEntry(), "ignoring %s: larger than %lld bytes", qUtf8Printable(path), qlonglong(limit));
        return std::nullopt;
    }
    data.truncate(filled);
    return data;
}

} // namespace

// Gives nothing only when the file cannot be read or is too large; a readable file without one
// valid line still gives an entry, with no groups.
std::optional<DesktopEntry> DesktopEntry::load(const QString& path, const QStringList* keptLocales)
{
    auto data = readRegularFile(path, kMaxFileSize);
    if (!data)
        return std::nullopt;
    DesktopEntry entry = parse(*data, path, keptLocales);
    entry.path_ = path;
    return entry;
}

// One pass over the lines fills a hash per group, then each hash becomes a sorted list. The origin
// serves the log message only, and a null keptLocales keeps every translation.
DesktopEntry DesktopEntry::parse(const QByteArray& data, const QString& origin, const QStringList* keptLocales)
{
    DesktopEntry entry;
    // While reading: where each group is, and the keys each holds (the first of a repeated key wins).
    QHash<QString, int> groupIndex;
    // Runs parallel to entry.groups_: the same index means the same group, so both must grow
    // together.
    std::vector<QHash<QString, QString>> groupValues;
    // Index of the group being filled, -1 before the first header and -2 after a broken one.
    // Either negative value makes key lines count as malformed.
    int current = -1;
    int lineNumber = 0;
    int firstMalformed = 0;
    int duplicates = 0;
    auto malformed = [&](int line) {
        if (entry.malformedLines_++ == 0)
            firstMalformed = line;
    };

    // The line views below point into this string, so it must outlive the loop. Invalid UTF-8
    // becomes replacement characters rather than an error.
    const QString text = QString::fromUtf8(data);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++lineNumber;
        // Values are cut from the untrimmed line, so a CRLF file would otherwise leave a carriage
        // return at the end of each.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;

        if (trimmed.startsWith(QLatin1Char('['))) {
            // The endsWith() test comes first and ensures two characters, which keeps the length
            // given to mid() from going negative; [] then fails as an empty name.
            if (!trimmed.endsWith(QLatin1Char(']')) || !isValidGroupName(trimmed.mid(1, trimmed.size() - 2))) {
                malformed(lineNumber);
                // Keys up to the next valid header cannot be told apart from this broken group's.
                current = -2;
                continue;
            }
            const QString name = trimmed.mid(1, trimmed.size() - 2).toString();
            if (auto it = groupIndex.constFind(name); it != groupIndex.constEnd()) {
                // A repeated group adds to the first; its repeated keys are ignored below.
                current = *it;
                continue;
            }
            // Taken before the push, so it is the index the new group is about to get.
            current = int(entry.groups_.size());
            entry.groups_.push_back(Group{name, {}});
            groupValues.emplace_back();
            groupIndex.insert(name, current);
            continue;
        }

        // The first equals sign divides the line: Exec=env A=b has the key Exec and the value "env
        // A=b".
        const auto equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || current < 0) {
            malformed(lineNumber);
            continue;
        }
        const QStringView keyText = line.left(equals).trimmed();
        // Unwanted translations are dropped before the key is copied or checked, so they count
        // neither as malformed nor as repeated. With only "de" kept, Name[fr] goes while Name[de]
        // and Name stay.
        if (keptLocales) {
            const auto open = keyText.indexOf(QLatin1Char('['));
            if (open > 0 && keyText.endsWith(QLatin1Char(']'))
                && !keptLocales->contains(keyText.mid(open + 1, keyText.size() - open - 2)))
                continue;
        }
        const QString key = keyText.toString();
        if (!isValidKey(key)) {
            malformed(lineNumber);
            continue;
        }
        QStringView value = line.mid(equals + 1);
        // Only leading blanks go; trailing ones remain part of the value.
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value = value.mid(1);
        auto& values = groupValues[size_t(current)];
        if (values.contains(key)) {
            ++duplicates;
            continue;
        }
        values.insert(key, value.toString());
    }
    // A hash has no useful order; sorting by key gives the one rawValue() searches by. Keys are
    // unique within a group, so comparing them alone is enough.
    for (std::size_t i = 0; i < entry.groups_.size(); ++i) {
        auto& values = entry.groups_[i].values;
        values.reserve(std::size_t(groupValues[i].size()));
        for (auto it = groupValues[i].constBegin(); it != groupValues[i].constEnd(); ++it)
            values.emplace_back(it.key(), it.value());
        std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    entry.groups_.shrink_to_fit();

    // One message for the whole file, naming just the first bad line, so a badly broken file does
    // not flood the log.
    if (entry.malformedLines_ > 0 || duplicates > 0)
        qCInfo(log::desktopEntry(), "%s: skipped %d malformed line(s) (first at line %d) and %d repeated key(s)",
               qUtf8Printable(origin.isEmpty() ? QStringLiteral("<data>") : origin), entry.malformedLines_,
               firstMalformed, duplicates);
    return entry;
}

QStringList DesktopEntry::groups() const
{
    // In order of first appearance, as parse() appended them.
    QStringList names;
    for (const auto& g : groups_)
        names << g.name;
    return names;
}

const DesktopEntry::Group* DesktopEntry::findGroup(const QString& name) const
{
    // An entry has a few groups; a repeated one was joined to its first while reading.
    for (const Group& g : groups_)
        if (g.name == name)
            return &g;
    return nullptr;
}

std::optional<QString> DesktopEntry::rawValue(const QString& key, const QString& group) const
{
    const Group* g = findGroup(group);
    if (!g)
        return std::nullopt;
    // lower_bound() finds the first key not less than the wanted one, which may be a different
    // key, hence the equality test after it. The key is matched whole, with any locale suffix.
    const auto v = std::lower_bound(g->values.begin(), g->values.end(), key, [](const auto& item, const QString& k) { return item.first < k; });
    if (v == g->values.end() || v->first != key)
        return std::nullopt;
    return v->second;
}

std::optional<QString> DesktopEntry::string(const QString& key, const QString& group) const
{
    auto raw = rawValue(key, group);
    if (!raw)
        return std::nullopt;
    return unescape(*raw);
}

std::optional<QString> DesktopEntry::localeString(const QString& key, const QString& locale, const QString& group) const
{
    // The current locale may be empty too; there are then no variants and only the plain key is
    // tried. For de_AT the order is Name[de_AT], Name[de], Name.
    const QString wanted = locale.isEmpty() ? currentLocale() : locale;
    for (const QString& variant : localeVariants(wanted))
        if (auto v = string(key + QLatin1Char('[') + variant + QLatin1Char(']'), group))
            return v;
    return string(key, group);
}

QStringList DesktopEntry::stringList(const QString& key, const QString& group) const
{
    QStringList out;
    auto raw = rawValue(key, group);
    if (!raw)
        return out;
    QString item;
    // Tells an item that has begun from an end right after a semicolon: "a;b;" gives two items,
    // while "a;;b" gives three with an empty one in the middle.
    bool pendingItem = false;
    for (qsizetype i = 0; i < raw->size(); ++i) {
        const QChar c = raw->at(i);
        if (c == QLatin1Char('\\') && i + 1 < raw->size()) {
            const QChar next = raw->at(i + 1);
            if (next == QLatin1Char(';')) {
                // Resolved here because unescape() would leave the backslash in place.
                item += QLatin1Char(';');
                ++i;
                pendingItem = true;
                continue;
            }
            // Other escapes are resolved per item below.
            item += c;
            item += next;
            ++i;
            pendingItem = true;
            continue;
        }
        if (c == QLatin1Char(';')) {
            out << unescape(item);
            item.clear();
            pendingItem = false;
            continue;
        }
        item += c;
        pendingItem = true;
    }
    // The trailing ';' is optional.
    if (pendingItem)
        out << unescape(item);
    return out;
}

std::optional<bool> DesktopEntry::boolean(const QString& key, const QString& group) const
{
    auto v = string(key, group);
    if (!v)
        return std::nullopt;
    // Trimmed because parse() keeps trailing blanks. Any other text gives no answer, just like a
    // missing key.
    const QString t = v->trimmed();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    // Older files wrote 1 and 0.
    if (t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

QString DesktopEntry::unescape(const QString& value)
{
    if (!value.contains(QLatin1Char('\\')))
        return value;
    QString out;
    out.reserve(value.size());
    // Each pair is consumed whole in a single pass, so \\n gives a backslash and the letter n, not
    // a line break.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and stays.
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            // Unknown escapes (and "\;" outside a list) stay as written; Exec quoting reads them later.
            out += c;
            out += next;
        }
    }
    return out;
}

// Splits a command line at unquoted blanks, reading one character at a time. Gives nothing when a
// quote stays open or no argument results, so a returned list has at least one element.
std::optional<QStringList> DesktopEntry::parseExec(const QString& exec)
{
    QStringList args;
    QString current;
    // Kept apart from the text because "" begins an argument that has none.
    bool inArgument = false;
    bool inQuotes = false;
    // Whether the argument is a single field code, and so disappears when the code expands to nothing.
    bool onlyFieldCodes = true;

    // Closes the argument, if one has begun, and resets the state for the next. foo %u bar gives
    // two arguments, foo "" bar gives three, and a run of blanks adds nothing.
    auto finish = [&] {
        if (inArgument && !(onlyFieldCodes && current.isEmpty()))
            args << current;
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    };

    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Closing the quote does not end the argument: a"b c"d is the single argument "ab
                // cd".
                inQuotes = false;
                continue;
            }
            // Inside quotes a backslash escapes just these four characters; before any other it is
            // kept as text.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar next = exec[i + 1];
                if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$')
                    || next == QLatin1Char('\\')) {
                    current += next;
                    ++i;
                    onlyFieldCodes = false;
                    continue;
                }
            }
            // Only the doubled percent sign is reduced inside quotes; a field code there stays as
            // literal text.
            if (c == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
                onlyFieldCodes = false;
                continue;
            }
            current += c;
            onlyFieldCodes = false;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            finish();
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            // A quoted empty argument is still an argument.
            onlyFieldCodes = false;
            continue;
        }
        if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // Moves past the code letter as well, so neither character reaches the argument:
            // --file=%f becomes --file=. A lone percent sign at the very end does not get here and
            // is kept.
            const QChar code = exec[++i];
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                onlyFieldCodes = false;
            }
            // Every other code (%f %F %u %U %i %c %k, the deprecated %d %D %n %N %v %m, and unknown
            // ones) expands to nothing here: we never launch with files or URLs.
            continue;
        }
        // A backslash outside quotes is an ordinary character and lands here.
        current += c;
        onlyFieldCodes = false;
    }
    if (inQuotes)
        return std::nullopt;
    finish();
    if (args.isEmpty())
        return std::nullopt;
    return args;
}

std::optional<QStringList> DesktopEntry::execArguments() const
{
    auto e = exec();
    if (!e)
        return std::nullopt;
    return parseExec(*e);
}

std::optional<QString> DesktopEntry::execProgram() const
{
    auto args = execArguments();
    if (!args)
        return std::nullopt;
    qsizetype i = 0;
    // Comparing the file name makes /usr/bin/env count as well. The program is then the first
    // argument that is neither an option nor an assignment: env -u LANG A=1 foo --x gives foo.
    if (QFileInfo(args->at(0)).fileName() == QLatin1String("env")) {
        i = 1;
        while (i < args->size()
               && (args->at(i).contains(QLatin1Char('=')) || args->at(i).startsWith(QLatin1Char('-')))) {
            // The options that take their value as the next argument.
            const QString& option = args->at(i);
            // Without the extra step the value would be taken for the program. The form
            // --unset=LANG is a single argument and matches none of these.
            if (option == QLatin1String("-u") || option == QLatin1String("--unset") || option == QLatin1String("-C")
                || option == QLatin1String("--chdir"))
                ++i;
            ++i;
        }
    }
    // The index can pass the end when env stands alone or its last option lacks a value.
    if (i >= args->size())
        return std::nullopt;
    return args->at(i);
}

// Lists the suffixes to try, most specific first: sr_RS.UTF-8@latin gives sr_RS@latin, sr_RS,
// sr@latin, sr. The encoding plays no part in the match.
QStringList DesktopEntry::localeVariants(const QString& locale)
{
    // These locales mean untranslated text, so only the plain key should apply.
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")
        || locale.startsWith(QLatin1String("C.")))
        return {};
    QString rest = locale;
    QString modifier;
    // The modifier comes last in a locale name, so it is cut off first; a dot inside it is then
    // not mistaken for the start of the encoding.
    if (const auto at = rest.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = rest.mid(at + 1);
        rest = rest.left(at);
    }
    if (const auto dot = rest.indexOf(QLatin1Char('.')); dot >= 0)
        rest = rest.left(dot);
    QString lang = rest;
    QString country;
    if (const auto underscore = rest.indexOf(QLatin1Char('_')); underscore >= 0) {
        lang = rest.left(underscore);
        country = rest.mid(underscore + 1);
    }
    if (lang.isEmpty())
        return {};
    QStringList variants;
    if (!country.isEmpty() && !modifier.isEmpty())
        variants << lang + QLatin1Char('_') + country + QLatin1Char('@') + modifier;
    if (!country.isEmpty())
        variants << lang + QLatin1Char('_') + country;
    if (!modifier.isEmpty())
        variants << lang + QLatin1Char('@') + modifier;
    variants << lang;
    return variants;
}

QString DesktopEntry::currentLocale()
{
    // The POSIX order of precedence. The first variable that is not empty decides, even when it
    // asks for no translation: LC_ALL=C with LANG=de_DE gives an empty locale, not de_DE.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return localeVariants(value).isEmpty() ? QString() : value;
    }
    return {};
}

} // namespace orvo

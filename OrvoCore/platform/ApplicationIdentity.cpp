/*
 * Works out which desktop id a process belongs to by trying clues in turn and stopping at the
 * first that answers. The process's sandbox, cgroup and launch environment come first, then its
 * windows, then its executable. Each step returns nothing when its clue is missing or, outside
 * sandboxes, when no indexed entry matches, and that sends the caller on to the next step. The
 * steps share only the index, the process table and the proc root, and pass results through their
 * return values.
 */
#include "platform/ApplicationIdentity.h"

#include "platform/ProcessTable.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace orvo {

namespace {

ApplicationIdentity make(const QString& id, DesktopEntryIndex::EntryRef entry, ApplicationIdentity::Source source)
{
    ApplicationIdentity identity;
    identity.desktopId = id;
    identity.entry = std::move(entry);
    identity.source = source;
    return identity;
}

// Turns a null entry into no answer, so lookups can be passed straight in. The desktop id is the
// entry's own, not the hint that led to it.
std::optional<ApplicationIdentity> fromEntry(const DesktopEntryIndex::EntryRef& entry, ApplicationIdentity::Source source)
{
    if (!entry)
        return std::nullopt;
    return make(entry->id, entry, source);
}

// Splits at '-' (escaped dashes are "\x2d" and so never split).
QStringList dashParts(const QString& text)
{
    return text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
}

// Expects just the 36 characters of a dashed UUID, which parseCgroup cuts from the end of a snap
// name before asking.
bool isUuidLike(const QString& text)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(text).hasMatch();
}

} // namespace

std::optional<QString> ApplicationIdentity::localizedName(const QString& locale) const
{
    if (!entry)
        return std::nullopt;
    return entry->entry.name(locale);
}

ApplicationIdentityResolver::ApplicationIdentityResolver(DesktopEntryIndex& index, const ProcessTable& table, QString procRoot)
    : index_(index), table_(table), procRoot_(std::move(procRoot))
{
    if (procRoot_.isEmpty())
        procRoot_ = table_.procRoot();
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::identify(pid_t pid, const std::vector<WindowHints>& windows) const
{
    // Keeps a unit the process merely inherited: too weak to win at once, but better than no
    // answer at the end.
    std::optional<ApplicationIdentity> unit;
    if (pid > 0) {
        if (auto identity = fromFlatpakInfo(pid))
            return identity;
        unit = fromCgroup(pid);
        if (unit && unit->restsOnTheProcess())
            return unit;
        if (auto identity = fromLaunchedDesktopFile(pid))
            return identity;
    }
    // Also runs for a pid of 0 or below, so windows with no known process can still be matched.
    if (auto identity = fromWindows(windows))
        return identity;
    if (auto identity = fromExecutable(pid, windows))
        return identity;
    return unit;
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::identifyLaunched(pid_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    if (auto identity = fromFlatpakInfo(pid))
        return identity;
    // An inherited unit is dropped here, since it tells how another process was launched.
    if (auto identity = fromCgroup(pid); identity && identity->restsOnTheProcess())
        return identity;
    return fromLaunchedDesktopFile(pid);
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::fromFlatpakInfo(pid_t pid) const
{
    const QString path = procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/root/.flatpak-info");
    const auto info = DesktopEntry::load(path);
    if (!info)
        return std::nullopt;
    const auto name = info->string(QStringLiteral("name"), QStringLiteral("Application"));
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    const QString id = name->trimmed();
    // The entry may be null and the identity still stands, unlike in the steps that go through
    // fromEntry.
    return make(id, index_.entry(id), ApplicationIdentity::Source::flatpak);
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::fromCgroup(pid_t pid) const
{
    const auto text = table_.cgroup(pid);
    if (!text)
        return std::nullopt;
    const auto unit = parseCgroup(*text);
    if (!unit || unit->ids.isEmpty())
        return std::nullopt;
    switch (unit->kind) {
    case CgroupUnit::Kind::flatpak:
        return make(unit->ids.front(), index_.entry(unit->ids.front()), ApplicationIdentity::Source::flatpak);
    case CgroupUnit::Kind::snap:
        return make(unit->ids.front(), index_.entry(unit->ids.front()), ApplicationIdentity::Source::snap);
    case CgroupUnit::Kind::systemd:
        // The first candidate with an installed entry wins; later ones are not looked up.
        for (const QString& id : unit->ids)
            if (auto entry = index_.entry(id)) {
                const auto unitPath = systemdUnitOfCgroup(*text);
                const bool first = !unitPath || startedTheUnit(pid, *unitPath);
                return make(id, entry, first ? ApplicationIdentity::Source::systemdUnit : ApplicationIdentity::Source::inheritedUnit);
            }
        return std::nullopt;
    }
    return std::nullopt;
}

// Looks for a member that beats pid and answers true if there is none. Members that are gone,
// zombies or started later are skipped, so once the real starter has exited, the earliest survivor
// counts as the starter.
bool ApplicationIdentityResolver::startedTheUnit(pid_t pid, const QString& unitPath) const
{
    const auto self = table_.stat(pid);
    if (!self)
        return false;
    const auto members = table_.cgroupProcesses(unitPath);
    if (!members) {
        // Without the cgroup tree: a process whose parent runs in the same unit was started by it.
        const auto parentCgroup = table_.cgroup(self->ppid);
        return !parentCgroup || systemdUnitOfCgroup(*parentCgroup) != unitPath;
    }
    for (const pid_t other : *members) {
        if (other == pid)
            continue;
        const auto stat = table_.stat(other);
        if (!stat || stat->isZombie() || stat->startTime > self->startTime)
            continue;
        // Start times count clock ticks, so ties happen and are settled below. If 500 and 502 tie
        // and are unrelated, 500 wins; if 502 is the parent of 500, 502 wins despite its higher
        // number.
        if (stat->startTime < self->startTime)
            return false;
        // Started in the same clock tick: a parent before its child, else the lower pid.
        if (self->ppid == other || (stat->ppid != pid && other < pid))
            return false;
    }
    return true;
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::fromLaunchedDesktopFile(pid_t pid) const
{
    const auto file = table_.environmentValue(pid, QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"));
    if (!file || file->isEmpty())
        return std::nullopt;
    // The launcher names the process it started; children inherit the variable but not the pid.
    if (const auto launchedPid = table_.environmentValue(pid, QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"))) {
        // A value that does not parse counts as a mismatch. When the variable is missing
        // altogether, the desktop file is accepted without this check.
        bool ok = false;
        const long long value = launchedPid->trimmed().toLongLong(&ok);
        if (!ok || value != pid)
            return std::nullopt;
    }
    if (auto entry = index_.entryForPath(*file))
        return fromEntry(entry, ApplicationIdentity::Source::launchedDesktopFile);
    // When the path is not indexed, the file's base name is tried as an id:
    // /opt/demo/editor.desktop becomes "editor".
    QString name = QFileInfo(*file).fileName();
    if (!name.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    name.chop(int(qstrlen(".desktop")));
    return fromEntry(index_.entry(name), ApplicationIdentity::Source::launchedDesktopFile);
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::fromWindows(const std::vector<WindowHints>& windows) const
{
    // Each kind of hint is tried on all windows before the next kind, so a later window's
    // application id beats the first window's class. An id without an installed entry does not end
    // the search.
    for (const auto& w : windows)
        if (w.gtkApplicationId && !w.gtkApplicationId->isEmpty())
            if (auto entry = index_.entry(*w.gtkApplicationId))
                return fromEntry(entry, ApplicationIdentity::Source::gtkApplicationId);
    for (const auto& w : windows)
        for (const auto* value : {&w.wmClassName, &w.wmClassInstance})
            if (*value && !(*value)->isEmpty())
                if (auto matches = index_.entriesForStartupWMClass(**value); !matches.empty())
                    return fromEntry(matches.front(), ApplicationIdentity::Source::wmClass);
    for (const auto& w : windows)
        for (const auto* value : {&w.wmClassName, &w.wmClassInstance})
            if (*value && !(*value)->isEmpty())
                if (auto matches = index_.entriesForName(**value); !matches.empty())
                    return fromEntry(matches.front(), ApplicationIdentity::Source::wmClass);
    return std::nullopt;
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::fromExecutable(pid_t pid, const std::vector<WindowHints>& windows) const
{
    if (pid <= 0)
        return std::nullopt;
    auto path = table_.executablePath(pid);
    if (!path || path->isEmpty())
        return std::nullopt;
    // Linux adds this to the exe link once the running file has been removed, as an update may do.
    // Left in place, it would become part of the program name looked up below.
    if (path->endsWith(QLatin1String(" (deleted)")))
        path->chop(int(qstrlen(" (deleted)")));
    const QString name = QFileInfo(*path).fileName();
    if (name.isEmpty() || DesktopEntryIndex::isGenericLauncher(name))
        return std::nullopt;
    const auto matches = index_.entriesForExecutable(name);
    if (matches.empty())
        return std::nullopt;
    // The first entry shown in menus wins, even if hidden ones precede it in the matches.
    const auto shown = std::find_if(matches.begin(), matches.end(), [](const auto& match) { return !match->entry.noDisplay(); });
    if (shown != matches.end())
        return fromEntry(*shown, ApplicationIdentity::Source::executable);
    // An entry hidden from menus that only shares the program, an interpreter's for one, names a
    // script's window less well than the window's own class does.
    const bool windowNamesItself = std::any_of(windows.begin(), windows.end(), [](const WindowHints& w) {
        return (w.wmClassName && !w.wmClassName->isEmpty()) || (w.wmClassInstance && !w.wmClassInstance->isEmpty());
    });
    if (windowNamesItself)
        return std::nullopt;
    return fromEntry(matches.front(), ApplicationIdentity::Source::executable);
}

// Collects bytes and decodes them at the end, so a character escaped as several bytes comes out
// whole: "caf\xc3\xa9" gives "café". Incomplete or non-hex escapes and \x00 stay as written.
QString ApplicationIdentityResolver::unescapeUnitName(const QString& text)
{
    if (!text.contains(QLatin1String("\\x")))
        return text;
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok && value > 0) {
                out += char(value);
                // Skips three of the escape's four characters; the loop's own step takes the
                // fourth.
                i += 3;
                continue;
            }
        }
        out += in[i];
    }
    return QString::fromUtf8(out);
}

// Chooses a path, finds its unit and reads the ids from the unit's name. Units that start with
// neither "snap." nor "app-" give nothing. For app-gnome-org.gnome.Terminal-1234.scope the ids are
// org.gnome.Terminal, then gnome-org.gnome.Terminal.
std::optional<ApplicationIdentityResolver::CgroupUnit> ApplicationIdentityResolver::parseCgroup(const QString& cgroup)
{
    // A bare path (what ProcessTable::cgroup answers), or the file's lines: the unified hierarchy
    // ("0::"), else systemd's named v1 hierarchy, else any line.
    QString path;
    QString fallback;
    if (cgroup.trimmed().startsWith(QLatin1Char('/')) && !cgroup.trimmed().contains(QLatin1Char('\n')))
        path = cgroup.trimmed();
    for (const QString& line : path.isEmpty() ? cgroup.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList{}) {
        // A line reads hierarchy:controllers:path. Only the first two colons split it, so the path
        // may contain colons itself.
        const auto first = line.indexOf(QLatin1Char(':'));
        const auto second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0)
            continue;
        const QString hierarchy = line.left(first);
        const QString controllers = line.mid(first + 1, second - first - 1);
        const QString p = line.mid(second + 1).trimmed();
        if (hierarchy == QLatin1String("0") && controllers.isEmpty()) {
            path = p;
            break;
        }
        // The search goes on after this match, because a later "0::" line still takes precedence.
        if (controllers == QLatin1String("name=systemd"))
            path = p;
        else if (fallback.isEmpty())
            fallback = p;
    }
    if (path.isEmpty())
        path = fallback;
    if (path.isEmpty())
        return std::nullopt;

    // The deepest unit decides: a process in a terminal's vte-spawn scope is not the terminal.
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString unit;
    for (auto it = components.crbegin(); it != components.crend(); ++it) {
        if (it->endsWith(QLatin1String(".scope")) || it->endsWith(QLatin1String(".service"))) {
            unit = *it;
            break;
        }
    }
    if (unit.isEmpty())
        return std::nullopt;
    const bool isScope = unit.endsWith(QLatin1String(".scope"));
    QString stem = unit.left(unit.lastIndexOf(QLatin1Char('.')));

    if (stem.startsWith(QLatin1String("snap."))) {
        // snap.<snap>.<app>-<uuid>.scope, or the older snap.<snap>.<app>.<uuid>.scope
        const QStringList parts = stem.mid(5).split(QLatin1Char('.'));
        if (parts.size() < 2 || parts[0].isEmpty() || parts[1] == QLatin1String("hook"))
            return std::nullopt;
        QString app = parts[1];
        // 37 is the dash plus the 36-character UUID; the size must exceed it so that a name
        // remains. In the older form the UUID is a separate part and never reaches app.
        if (app.size() > 37 && isUuidLike(app.right(36)) && app[app.size() - 37] == QLatin1Char('-'))
            app.chop(37);
        if (app.isEmpty())
            return std::nullopt;
        // Snap names its desktop entries this way, so the id can be looked up:
        // snap.demo.editor-<uuid>.scope gives demo_editor.
        return CgroupUnit{CgroupUnit::Kind::snap, {parts[0] + QLatin1Char('_') + app}};
    }

    if (!stem.startsWith(QLatin1String("app-")))
        return std::nullopt;
    stem = stem.mid(4);
    if (isScope) {
        // app[-<launcher>]-<id>-<random>.scope
        const auto dash = stem.lastIndexOf(QLatin1Char('-'));
        // Without a dash there is no random part to cut off, and a dash at position 0 would leave
        // an empty id.
        if (dash <= 0)
            return std::nullopt;
        stem = stem.left(dash);
    } else if (const auto at = stem.indexOf(QLatin1Char('@')); at >= 0) {
        // app[-<launcher>]-<id>@<random>.service
        stem = stem.left(at);
    }
    if (stem.isEmpty())
        return std::nullopt;

    if (stem.startsWith(QLatin1String("flatpak-"))) {
        const QString id = unescapeUnitName(stem.mid(8));
        if (id.isEmpty())
            return std::nullopt;
        return CgroupUnit{CgroupUnit::Kind::flatpak, {id}};
    }

    // Splitting comes before unescaping, so an escaped dash stays inside its id: "gnome-my\x2dapp"
    // has two parts and yields "my-app" first.
    const QStringList parts = dashParts(stem);
    QStringList candidates;
    auto add = [&](qsizetype from) {
        const QString id = unescapeUnitName(parts.mid(from).join(QLatin1Char('-')));
        if (!id.isEmpty() && !candidates.contains(id))
            candidates << id;
    };
    // Most launchers name themselves first; the id itself may hold a dash that was not escaped.
    if (parts.size() > 1)
        add(1);
    // For parts a, b and c the candidates end up as b-c, a-b-c, c.
    add(0);
    for (qsizetype i = 2; i < parts.size(); ++i)
        add(i);
    return CgroupUnit{CgroupUnit::Kind::systemd, candidates};
}

} // namespace orvo

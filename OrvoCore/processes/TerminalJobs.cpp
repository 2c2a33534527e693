#include "processes/TerminalJobs.h"

#include "platform/DesktopEntryIndex.h"
#include "processes/ProcessAncestry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <climits>
#include <csignal>
#include <set>

#include <unistd.h>

namespace orvo {

namespace {

// Shells by name, beside those /etc/shells lists (a shell installed without an entry there).
const QSet<QString>& knownShells()
{
    static const QSet<QString> shells = [] {
        QSet<QString> names{QStringLiteral("sh"),   QStringLiteral("bash"), QStringLiteral("rbash"), QStringLiteral("dash"),
                            QStringLiteral("zsh"),  QStringLiteral("fish"), QStringLiteral("ksh"),   QStringLiteral("mksh"),
                            QStringLiteral("oksh"), QStringLiteral("tcsh"), QStringLiteral("csh"),   QStringLiteral("ash"),
                            QStringLiteral("yash"), QStringLiteral("nu"),   QStringLiteral("elvish"), QStringLiteral("xonsh"),
                            QStringLiteral("pwsh"), QStringLiteral("osh"),  QStringLiteral("ysh")};
        QFile shellsFile(QStringLiteral("/etc/shells"));
        if (shellsFile.open(QIODevice::ReadOnly)) {
            // A short system file; a line is a path, or a comment.
            for (const QByteArray& line : shellsFile.read(64 * 1024).split('\n')) {
                const QString path = QString::fromLocal8Bit(line).trimmed();
                if (path.startsWith(QLatin1Char('/')))
                    names.insert(QFileInfo(path).fileName());
            }
        }
        return names;
    }();
    return shells;
}

// Terminals that may run without a desktop entry of their own, or under one that does not say so.
const QSet<QString>& knownTerminals()
{
    static const QSet<QString> terminals{
        QStringLiteral("xterm"),          QStringLiteral("uxterm"),        QStringLiteral("koi8rxterm"),
        QStringLiteral("lxterm"),         QStringLiteral("rxvt"),          QStringLiteral("urxvt"),
        QStringLiteral("urxvtd"),         QStringLiteral("rxvt-unicode"),  QStringLiteral("st"),
        QStringLiteral("alacritty"),      QStringLiteral("kitty"),         QStringLiteral("foot"),
        QStringLiteral("footclient"),     QStringLiteral("wezterm-gui"),   QStringLiteral("konsole"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("kgx"),    QStringLiteral("ptyxis"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),      QStringLiteral("terminator"),    QStringLiteral("tilix"),
        QStringLiteral("sakura"),         QStringLiteral("terminology"),   QStringLiteral("guake"),
        QStringLiteral("tilda"),          QStringLiteral("yakuake"),       QStringLiteral("cool-retro-term"),
        QStringLiteral("deepin-terminal"), QStringLiteral("contour"),      QStringLiteral("eterm"),
        QStringLiteral("aterm"),          QStringLiteral("mlterm"),        QStringLiteral("stterm"),
    };
    return terminals;
}

bool entryListsTerminalCategory(const QString& path)
{
    DesktopEntryIndex::EntryRef indexed = DesktopEntryIndex::shared().entryForPath(path);
    if (indexed)
        return indexed->entry.stringList(QStringLiteral("Categories")).contains(QStringLiteral("TerminalEmulator"));
    // An entry outside the applications folders the index reads.
    const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
    return entry && entry->stringList(QStringLiteral("Categories")).contains(QStringLiteral("TerminalEmulator"));
}

bool holdsMasterOf(const std::vector<int>& masters, int pty)
{
    // A master whose number the kernel does not tell may be this one.
    return std::any_of(masters.begin(), masters.end(), [&](int master) { return master == pty || master < 0; });
}

// Options of the shells that take the next argument as their value.
bool takesValue(QChar option, const QString& shell)
{
    return option == QLatin1Char('o') || option == QLatin1Char('O') || (option == QLatin1Char('C') && shell == QLatin1String("fish"));
}

bool takesValue(const QString& longOption)
{
    static const QSet<QString> options{QStringLiteral("--rcfile"), QStringLiteral("--init-file"), QStringLiteral("--init-command"),
                                       QStringLiteral("--config"), QStringLiteral("--env-config")};
    return options.contains(longOption);
}

bool isWaitingAtItsPrompt(const ProcessStat& shell, std::optional<int> pty, const ProcessTable& table)
{
    // Line editors take the terminal key by key, unechoed, while they wait for a command line, and
    // give it back in line mode while one runs: a shell whose editor is not seen waiting is at work.
    return pty && shell.tpgid == shell.pgid && table.pseudoTerminalInput(*pty) == ProcessTable::TerminalInput::keys;
}

bool holds(const std::optional<std::vector<int>>& ptys, const std::set<int>& wanted)
{
    return ptys && std::any_of(ptys->begin(), ptys->end(), [&](int pty) { return wanted.count(pty) > 0; });
}

bool isOlder(const ProcessStat& a, const ProcessStat& b)
{
    return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
}

} // namespace

TerminalJobs::Processes::Processes(const ProcessTable& table) : table_(table)
{
    all_ = table.snapshotWithoutOwners();
    std::erase_if(all_, [](const ProcessStat& p) { return p.isZombie() || p.kernelThread || p.pid <= 1; });
    byPid_.reserve(all_.size());
    for (const ProcessStat& process : all_) {
        byPid_.emplace(process.pid, &process);
        children_[process.ppid].push_back(&process);
        if (process.session > 0)
            sessions_[process.session].push_back(&process);
    }
}

const ProcessStat* TerminalJobs::Processes::find(pid_t pid) const
{
    const auto it = byPid_.find(pid);
    return it == byPid_.end() ? nullptr : it->second;
}

const std::vector<const ProcessStat*>& TerminalJobs::Processes::childrenOf(pid_t pid) const
{
    static const std::vector<const ProcessStat*> none;
    const auto it = children_.find(pid);
    return it == children_.end() ? none : it->second;
}

const std::vector<const ProcessStat*>& TerminalJobs::Processes::membersOfSession(pid_t session) const
{
    static const std::vector<const ProcessStat*> none;
    const auto it = sessions_.find(session);
    return it == sessions_.end() ? none : it->second;
}

bool TerminalJobs::isShell(const QString& processName) { return knownShells().contains(processName); }

bool TerminalJobs::isTerminalProgram(const QString& executableName) { return knownTerminals().contains(executableName); }

bool TerminalJobs::isKnownTerminal(const AppInfo& app)
{
    const RunningApplication& running = *app.runningApp;
    if (const auto& entry = running.bundleURL(); entry && entryListsTerminalCategory(*entry))
        return true;
    if (const auto& executable = running.executableURL())
        return isTerminalProgram(QFileInfo(*executable).fileName());
    return false;
}

bool TerminalJobs::readsCommandsFromTerminal(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return false;
    QString shell = QFileInfo(arguments.front()).fileName();
    if (shell.startsWith(QLatin1Char('-'))) // a login shell's name
        shell.remove(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The end of the options: what follows is a script and its arguments.
        if (argument == QLatin1String("--") || argument == QLatin1String("-"))
            return i + 1 >= arguments.size();
        if (argument.startsWith(QLatin1String("--"))) {
            const QString name = argument.section(QLatin1Char('='), 0, 0);
            if (name == QLatin1String("--command"))
                return false;
            if (!argument.contains(QLatin1Char('=')) && takesValue(name))
                ++i;
            continue;
        }
        if (argument.size() > 1 && (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('+')))) {
            const QStringView letters = QStringView(argument).mid(1);
            if (argument.startsWith(QLatin1Char('-')) && letters.contains(QLatin1Char('c')))
                return false;
            // Commands from standard input, the terminal; the words after it are their arguments.
            if (argument.startsWith(QLatin1Char('-')) && letters.contains(QLatin1Char('s')))
                return true;
            for (const QChar letter : letters)
                if (takesValue(letter, shell))
                    ++i;
            continue;
        }
        return false; // a script
    }
    return true;
}

bool TerminalJobs::outlivesClose(const ProcessStat& process, int pty, const ProcessTable& table)
{
    constexpr std::uint64_t hangUp = std::uint64_t(1) << (SIGHUP - 1);
    const std::optional<std::uint64_t> ignored = table.ignoredSignals(process.pid);
    if (!ignored || !(*ignored & hangUp))
        return false;
    const auto slaves = table.pseudoTerminalSlaves(process.pid);
    return slaves && !holds(slaves, {pty});
}

TerminalJobs::Sessions TerminalJobs::sessionsOf(const AppInfo& app, const Processes& processes)
{
    // Known terminals are trusted to hold their sessions' ptys; any other application proves it.
    const bool known = isKnownTerminal(app);
    std::vector<pid_t> sessions;
    // The application's own processes: the roots of its tree and their descendants, down to the
    // sessions they lead on pseudo-terminals.
    std::vector<pid_t> pending;
    std::set<pid_t> own;
    for (const std::int32_t root : processTreeRoots(app))
        if (processes.find(root) && own.insert(root).second)
            pending.push_back(root);
    while (!pending.empty()) {
        const pid_t holder = pending.back();
        pending.pop_back();
        std::optional<std::optional<std::vector<int>>> masters; // read once, when first needed
        for (const ProcessStat* child : processes.childrenOf(holder)) {
            if (own.count(child->pid))
                continue;
            const std::optional<int> pty = child->pseudoTerminalIndex();
            if (child->session != child->pid || !pty) {
                own.insert(child->pid);
                pending.push_back(child->pid);
                continue;
            }
            if (!known) {
                if (!masters)
                    masters = processes.table().pseudoTerminalMasters(holder);
                if (!*masters || !holdsMasterOf(**masters, *pty))
                    continue;
            }
            sessions.push_back(child->pid);
        }
    }
    return {std::move(sessions), std::move(own)};
}

bool TerminalJobs::isTerminal(const AppInfo& app, const Processes& processes)
{
    return isKnownTerminal(app) || !sessionsOf(app, processes).leaders.empty();
}

std::optional<TerminalJobs::Job> TerminalJobs::jobOf(const AppInfo& app, const Processes& processes)
{
    const ProcessTable& table = processes.table();
    const ProcessStat* found = nullptr;
    bool shellsOwnWork = false;
    std::optional<int> foundPty;
    const auto consider = [&](const ProcessStat& process, bool ownWork, std::optional<int> pty) {
        // A job that ends by itself is preferred: its end can be awaited.
        if (!found || (shellsOwnWork && !ownWork) || (shellsOwnWork == ownWork && isOlder(process, *found))) {
            found = &process;
            shellsOwnWork = ownWork;
            foundPty = pty;
        }
    };
    const Sessions sessions = sessionsOf(app, processes);
    std::set<int> ptys;
    std::uint64_t firstStart = UINT64_MAX;
    for (const pid_t session : sessions.leaders) {
        const ProcessStat* leader = processes.find(session);
        if (!leader)
            continue;
        const std::optional<int> pty = leader->pseudoTerminalIndex();
        ptys.insert(*pty);
        firstStart = std::min(firstStart, leader->startTime);
        const auto isWork = [&](const ProcessStat& member) { return !outlivesClose(member, *pty, table); };
        const auto& members = processes.membersOfSession(session);
        const std::optional<QStringList> arguments = isShell(leader->comm) ? table.arguments(leader->pid) : std::nullopt;
        // What a program or a shell running a script does until it ends is its job; so is whatever
        // an interactive shell started. Unread arguments prove no prompt.
        if (!arguments || !readsCommandsFromTerminal(*arguments)) {
            for (const ProcessStat* member : members)
                if (isWork(*member))
                    consider(*member, false, pty);
            continue;
        }
        bool started = false;
        for (const ProcessStat* member : members)
            if (member != leader && isWork(*member)) {
                consider(*member, false, pty);
                started = true;
            }
        if (!started && !isWaitingAtItsPrompt(*leader, pty, table))
            consider(*leader, true, pty);
    }
    // A process that left the sessions but holds a terminal open loses it with the close. It got
    // the terminal from them, so it started after the first of them; only this user's count.
    if (!found && !ptys.empty()) {
        for (const ProcessStat& process : processes.all()) {
            if (process.startTime < firstStart || sessions.own.count(process.pid) || process.pid == ::getpid()
                || std::find(sessions.leaders.begin(), sessions.leaders.end(), process.session) != sessions.leaders.end())
                continue;
            const auto slaves = table.pseudoTerminalSlaves(process.pid);
            if (!holds(slaves, ptys))
                continue;
            const auto owner = table.stat(process.pid);
            if (owner && owner->uid == ::geteuid())
                consider(process, false, *std::find_if(slaves->begin(), slaves->end(), [&](int pty) { return ptys.count(pty) > 0; }));
        }
    }
    if (!found)
        return std::nullopt;
    const bool leads = std::find(sessions.leaders.begin(), sessions.leaders.end(), found->pid) != sessions.leaders.end();
    return Job{found->pid, found->startTime, found->comm, shellsOwnWork, leads, foundPty};
}

std::optional<TerminalJobs::Job> TerminalJobs::runningJob(const AppInfo& app, const ProcessTable& table)
{
    return jobOf(app, Processes(table));
}

} // namespace orvo

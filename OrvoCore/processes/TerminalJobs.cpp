#include "processes/TerminalJobs.h"

#include "platform/DesktopEntryIndex.h"
#include "processes/ProcessAncestry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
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

namespace {

// A reading remembers this many reads for the looks that follow it; one that took its mark longer
// ago looks at every process.
constexpr std::size_t kLoggedReads = 16384;

std::uint64_t nextReadingId()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

TerminalJobs::Processes::Processes(const ProcessTable& table) : table_(table), id_(nextReadingId()) { update(); }

std::optional<std::vector<const ProcessStat*>> TerminalJobs::Processes::readSince(const Mark& mark) const
{
    if (mark.reading != id_ || mark.read > reads_ || (mark.read < reads_ && (readLog_.empty() || readLog_.front().first > mark.read)))
        return std::nullopt;
    std::vector<const ProcessStat*> read;
    std::set<pid_t> seen;
    const auto from = std::lower_bound(readLog_.begin(), readLog_.end(), mark.read,
                                       [](const auto& entry, std::uint64_t at) { return entry.first < at; });
    for (auto it = from; it != readLog_.end(); ++it)
        if (seen.insert(it->second).second)
            if (const auto record = records_.find(it->second); record != records_.end() && record->second.counts)
                read.push_back(&record->second.stat);
    return read;
}

void TerminalJobs::Processes::update()
{
    ++update_;
    const auto listing = ProcessListingScope::instances(table_);
    if (!listing) {
        records_.clear();
        children_.clear();
        sessions_.clear();
        for (const ProcessStat& stat : table_.snapshotWithoutOwners()) {
            Record& record = records_[stat.pid];
            record.listedIn = update_;
            store(record, stat);
        }
        return;
    }
    const auto instanceOf = [&](pid_t pid) { return listedInstance(*listing, pid); };
    records_.reserve(listing->size());
    for (const ProcessTable::Instance& instance : *listing) {
        const auto known = records_.find(instance.pid);
        // The same process, whose parent still lives: its parent is the one read.
        if (known != records_.end() && known->second.instance == instance.id
            && known->second.parentInstance == instanceOf(known->second.stat.ppid)) {
            known->second.listedIn = update_;
            continue;
        }
        const std::optional<ProcessStat> stat = table_.statWithoutOwner(instance.pid);
        if (!stat)
            continue;
        Record& record = records_[instance.pid];
        unlink(record);
        record.instance = instance.id;
        record.parentInstance = instanceOf(stat->ppid);
        record.listedIn = update_;
        store(record, *stat);
    }
    std::erase_if(records_, [&](auto& entry) {
        if (entry.second.listedIn == update_)
            return false;
        unlink(entry.second);
        return true;
    });
}

void TerminalJobs::Processes::store(Record& record, const ProcessStat& stat) const
{
    readLog_.emplace_back(reads_++, stat.pid);
    if (readLog_.size() > kLoggedReads)
        readLog_.pop_front();
    record.stat = stat;
    record.readIn = update_;
    record.counts = !stat.isZombie() && !stat.kernelThread && stat.pid > 1;
    link(record);
}

void TerminalJobs::Processes::link(const Record& record) const
{
    if (!record.counts)
        return;
    children_[record.stat.ppid].push_back(record.stat.pid);
    if (record.stat.session > 0)
        sessions_[record.stat.session].push_back(record.stat.pid);
}

void TerminalJobs::Processes::unlink(const Record& record) const
{
    if (!record.counts)
        return;
    const auto remove = [&](auto& lists, pid_t key) {
        const auto it = lists.find(key);
        if (it == lists.end())
            return;
        std::erase(it->second, record.stat.pid);
        if (it->second.empty())
            lists.erase(it);
    };
    remove(children_, record.stat.ppid);
    if (record.stat.session > 0)
        remove(sessions_, record.stat.session);
}

const TerminalJobs::Processes::Record* TerminalJobs::Processes::refresh(pid_t pid) const
{
    const auto it = records_.find(pid);
    if (it == records_.end())
        return nullptr;
    Record& record = it->second;
    if (record.readIn == update_)
        return record.counts ? &record : nullptr;
    const std::optional<ProcessStat> stat = table_.statWithoutOwner(pid);
    unlink(record);
    const bool ended = !stat || stat->isZombie();
    // Its children went to another parent when it ended: read where to.
    const std::vector<pid_t> orphans = ended && children_.count(pid) ? children_.at(pid) : std::vector<pid_t>{};
    if (!stat) {
        records_.erase(it);
    } else {
        // Another process under the pid since the listing is one of its own.
        if (stat->startTime != record.stat.startTime)
            record.instance = 0;
        store(record, *stat);
    }
    for (const pid_t orphan : orphans)
        refresh(orphan);
    const auto now = records_.find(pid);
    return now != records_.end() && now->second.counts ? &now->second : nullptr;
}

bool TerminalJobs::Processes::readChildren(pid_t pid) const
{
    const std::optional<std::vector<pid_t>> children = table_.children(pid);
    if (!children)
        return false;
    for (const pid_t child : *children) {
        if (records_.count(child)) {
            refresh(child);
            continue;
        }
        const std::optional<ProcessStat> stat = table_.statWithoutOwner(child);
        if (!stat)
            continue;
        // Unlisted: the next update reads it again with its listing's number.
        Record& record = records_[child];
        record.listedIn = update_;
        store(record, *stat);
    }
    return true;
}

const ProcessStat* TerminalJobs::Processes::find(pid_t pid) const
{
    const Record* record = refresh(pid);
    return record ? &record->stat : nullptr;
}

std::vector<const ProcessStat*> TerminalJobs::Processes::childrenOf(pid_t pid) const
{
    // A child read again may take its own children along when it ended: they may be the parent's
    // now (a parent that adopts orphans), so the children are read until none is added.
    std::vector<pid_t> read;
    for (;;) {
        const auto it = children_.find(pid);
        std::vector<pid_t> listed = it == children_.end() ? std::vector<pid_t>{} : it->second;
        std::erase_if(listed, [&](pid_t child) { return std::find(read.begin(), read.end(), child) != read.end(); });
        if (listed.empty())
            break;
        for (const pid_t child : listed) {
            refresh(child);
            read.push_back(child);
        }
    }
    std::vector<const ProcessStat*> children;
    if (const auto it = children_.find(pid); it != children_.end())
        for (const pid_t child : it->second)
            children.push_back(&records_.at(child).stat);
    return children;
}

std::vector<const ProcessStat*> TerminalJobs::Processes::membersOfSession(pid_t session) const
{
    // A process may leave a session, never join one.
    const auto it = sessions_.find(session);
    const std::vector<pid_t> listed = it == sessions_.end() ? std::vector<pid_t>{} : it->second;
    for (const pid_t member : listed)
        refresh(member);
    std::vector<const ProcessStat*> members;
    if (const auto now = sessions_.find(session); now != sessions_.end())
        for (const pid_t member : now->second)
            members.push_back(&records_.at(member).stat);
    return members;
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

std::optional<TerminalJobs::Job> TerminalJobs::jobOf(const AppInfo& app, const Processes& processes, OutsideSearch* search)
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
    OutsideSearch fresh;
    OutsideSearch& searched = search ? *search : fresh;
    // What was seen without the terminals holds while they stay the same.
    if (searched.ptys != ptys)
        searched = {ptys, {}, std::nullopt};
    if (!found && !ptys.empty()) {
        // Then only the processes read since need a look; when the reading cannot tell them, or
        // the memory has grown well past the machine's processes, every process is gone through
        // and the memory kept to those still there.
        std::optional<std::vector<const ProcessStat*>> since;
        if (searched.searched && searched.without.size() <= 2 * processes.size() + 64)
            since = processes.readSince(*searched.searched);
        if (!since) {
            since.emplace();
            std::set<std::pair<pid_t, std::uint64_t>> kept;
            processes.forEachAsRead([&](const ProcessStat& process) {
                since->push_back(&process);
                if (searched.without.count({process.pid, process.startTime}))
                    kept.insert({process.pid, process.startTime});
            });
            searched.without = std::move(kept);
        }
        const pid_t self = ::getpid();
        const uid_t user = ::geteuid();
        for (const ProcessStat* process : *since) {
            if (process->startTime < firstStart || sessions.own.count(process->pid) || process->pid == self
                || std::find(sessions.leaders.begin(), sessions.leaders.end(), process->session) != sessions.leaders.end())
                continue;
            const std::pair<pid_t, std::uint64_t> key{process->pid, process->startTime};
            if (searched.without.count(key))
                continue;
            const auto slaves = table.pseudoTerminalSlaves(process->pid);
            const auto owner = holds(slaves, ptys) ? table.stat(process->pid) : std::nullopt;
            if (owner && owner->uid == user)
                consider(*process, false, *std::find_if(slaves->begin(), slaves->end(), [&](int pty) { return ptys.count(pty) > 0; }));
            else if (!holds(slaves, ptys) || owner)
                // Seen without them, or another user's: descriptors it did not show never count.
                searched.without.insert(key);
        }
        // A holder found is looked at again, whatever is read meanwhile.
        searched.searched = found ? std::nullopt : std::optional<Processes::Mark>(processes.mark());
    }
    if (!found)
        return std::nullopt;
    const bool leads = std::find(sessions.leaders.begin(), sessions.leaders.end(), found->pid) != sessions.leaders.end();
    return Job{found->pid, found->startTime, found->comm, shellsOwnWork, leads, foundPty, found->session};
}

std::optional<TerminalJobs::Job> TerminalJobs::runningJob(const AppInfo& app, const ProcessTable& table)
{
    return jobOf(app, Processes(table));
}

} // namespace orvo

#include "processes/TerminalJobs.h"

#include "platform/DesktopEntryIndex.h"
#include "processes/ProcessAncestry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <set>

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

} // namespace

TerminalJobs::Processes::Processes(const ProcessTable& table)
{
    for (ProcessStat& process : table.snapshotWithoutOwners())
        if (!process.isZombie() && !process.kernelThread && process.pid > 1)
            children_[process.ppid].push_back(std::move(process));
}

const std::vector<ProcessStat>& TerminalJobs::Processes::childrenOf(pid_t pid) const
{
    static const std::vector<ProcessStat> none;
    const auto it = children_.find(pid);
    return it == children_.end() ? none : it->second;
}

bool TerminalJobs::isShell(const QString& processName) { return knownShells().contains(processName); }

bool TerminalJobs::isTerminalProgram(const QString& executableName) { return knownTerminals().contains(executableName); }

bool TerminalJobs::isTerminal(const AppInfo& app)
{
    const RunningApplication& running = *app.runningApp;
    if (const auto& entry = running.bundleURL(); entry && entryListsTerminalCategory(*entry))
        return true;
    if (const auto& executable = running.executableURL())
        return isTerminalProgram(QFileInfo(*executable).fileName());
    return false;
}

std::optional<TerminalJobs::Job> TerminalJobs::jobInTree(const AppInfo& app, const Processes& processes)
{
    const std::set<std::int32_t> roots = processTreeRoots(app);
    std::vector<pid_t> shells;
    for (const std::int32_t root : roots)
        for (const ProcessStat& child : processes.childrenOf(root)) {
            if (roots.count(child.pid))
                continue;
            // The terminal's own shells sit at their prompts; anything else it runs is a job.
            if (!isShell(child.comm))
                return Job{child.pid, child.comm};
            shells.push_back(child.pid);
        }
    // Whatever a shell started, in the foreground or the background, is a job.
    for (const pid_t shell : shells)
        if (const auto& children = processes.childrenOf(shell); !children.empty())
            return Job{children.front().pid, children.front().comm};
    return std::nullopt;
}

std::optional<TerminalJobs::Job> TerminalJobs::jobOf(const AppInfo& app, const Processes& processes)
{
    return isTerminal(app) ? jobInTree(app, processes) : std::nullopt;
}

std::optional<TerminalJobs::Job> TerminalJobs::runningJob(const AppInfo& app, const ProcessTable& table)
{
    return isTerminal(app) ? jobInTree(app, Processes(table)) : std::nullopt;
}

} // namespace orvo

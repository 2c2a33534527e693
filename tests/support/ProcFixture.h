/*
 * Builds fake /proc and cgroup trees out of ordinary files, so that process-table code can be
 * tested on invented processes. A test fills in a Process and passes it to write(), then adds the
 * files its case needs with the other writers, which create missing folders themselves. Nothing
 * links the files to each other: a cgroup file and a cgroup.procs list agree only if the test
 * makes them agree.
 */
#pragma once

#include "platform/proc/LinuxProcessTable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::test {

// A /proc tree in a temporary folder, for LinuxProcessTable(root()).
class ProcFixture {
public:
    struct Process {
        pid_t pid = 0;
        pid_t ppid = 1;
        QByteArray comm = "proc";
        char state = 'S';
        // Clock ticks, not seconds: at 100 ticks a second, 250 is 2.5 s of user time.
        std::uint64_t utimeTicks = 0;
        std::uint64_t stimeTicks = 0;
        std::uint64_t startTime = 1000;
        std::uint64_t rssPages = 0;
        std::optional<QByteArray> exe; // symlink target
    };

    ProcFixture() { QDir(root()).mkpath(QStringLiteral(".")); }

    QString root() const { return dir_.path() + QStringLiteral("/proc"); }
    // A cgroup tree beside it, for LinuxProcessTable(root(), cgroupRoot()).
    QString cgroupRoot() const { return dir_.path() + QStringLiteral("/cgroup"); }
    QString pidDir(pid_t pid) const { return root() + QLatin1Char('/') + QString::number(pid); }

    static double ticksPerSecond() { return double(sysconf(_SC_CLK_TCK)); }
    // Fractions of a page are dropped; with 4096-byte pages, 10 megabytes give 2560.
    static std::uint64_t pagesFor(double megabytes)
    {
        return std::uint64_t(megabytes * 1024 * 1024 / double(sysconf(_SC_PAGESIZE)));
    }

    // A stat line laid out as the kernel writes it (52 fields).
    static QByteArray statLine(const Process& p)
    {
        // comm goes in unescaped, so a test can use a name with spaces or parentheses. Pid 42 with
        // the defaults starts as 42 (proc) S 1.
        QByteArray line = QByteArray::number(p.pid) + " (" + p.comm + ") " + p.state + ' ' + QByteArray::number(p.ppid);
        line += " 1 1 0 -1 4194304 10 0 0 0 ";
        // The fillers hold the positions: user and system time have to land in fields 14 and 15,
        // start time in 22 and resident pages in 24.
        line += QByteArray::number(p.utimeTicks) + ' ' + QByteArray::number(p.stimeTicks);
        line += " 0 0 20 0 1 0 " + QByteArray::number(p.startTime) + " 1000000 " + QByteArray::number(p.rssPages);
        line += " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        return line;
    }

    void write(const Process& p) const
    {
        writeFile(p.pid, "stat", statLine(p));
        if (p.exe) {
            const QString link = pidDir(p.pid) + QStringLiteral("/exe");
            // symlink() fails when the path exists, so an older link goes first.
            QFile::remove(link);
            ::symlink(p.exe->constData(), QFile::encodeName(link).constData());
        }
    }

    void writeFile(pid_t pid, const char* name, const QByteArray& content) const
    {
        QDir().mkpath(pidDir(pid));
        QFile file(pidDir(pid) + QLatin1Char('/') + QLatin1String(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }

    // The environment as the kernel shows it: NAME=value entries, each ended by a NUL.
    void writeEnvironment(pid_t pid, const std::vector<std::pair<QByteArray, QByteArray>>& variables) const
    {
        QByteArray data;
        for (const auto& [name, value] : variables)
            data += name + '=' + value + '\0';
        writeFile(pid, "environ", data);
    }
    // A cgroup v2 membership ("0::<path>").
    void writeCgroup(pid_t pid, const QByteArray& path) const { writeFile(pid, "cgroup", "0::" + path + '\n'); }
    // The audit session id; 4294967295 is the kernel's "unset".
    void writeSessionId(pid_t pid, std::uint32_t id) const { writeFile(pid, "sessionid", QByteArray::number(id)); }

    // The cgroup.procs of a cgroup path, one pid a line.
    void writeCgroupProcs(const QByteArray& path, const std::vector<pid_t>& pids) const
    {
        // path is appended as is and so has to start with a slash: /user.slice gives
        // cgroup/user.slice/cgroup.procs.
        const QString dir = cgroupRoot() + QString::fromUtf8(path);
        QDir().mkpath(dir);
        QByteArray lines;
        for (pid_t pid : pids)
            lines += QByteArray::number(pid) + '\n';
        QFile file(dir + QStringLiteral("/cgroup.procs"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(lines);
    }

    // Leaves the pid in any cgroup.procs that lists it.
    void remove(pid_t pid) const { QDir(pidDir(pid)).removeRecursively(); }

private:
    QTemporaryDir dir_;
};

} // namespace orvo::test

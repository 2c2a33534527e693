#pragma once

#include "platform/ProcessTable.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// Reads /proc (or a fixture tree with the same layout).
class LinuxProcessTable : public ProcessTable {
public:
    // cgroupRoot: where the unified cgroup hierarchy is mounted.
    explicit LinuxProcessTable(QString root = QStringLiteral("/proc"), QString cgroupRoot = QStringLiteral("/sys/fs/cgroup"));

    std::vector<pid_t> allProcessIdentifiers() const override;
    std::optional<ProcessStat> stat(pid_t pid) const override;
    std::optional<ProcessStat> statWithoutOwner(pid_t pid) const override;
    std::vector<ProcessStat> snapshot() const override;
    std::vector<ProcessStat> snapshotWithoutOwners() const override;
    std::optional<std::vector<Instance>> instances() const override;
    std::optional<QString> executablePath(pid_t pid) const override;
    ExecutableLink executableLink(pid_t pid) const override;
    std::optional<QStringList> arguments(pid_t pid) const override;
    std::optional<QString> cgroup(pid_t pid) const override;
    std::optional<QString> environmentValue(pid_t pid, const QString& name) const override;
    std::optional<std::map<QString, QString>> environmentValues(pid_t pid, const QStringList& names) const override;
    std::optional<std::uint32_t> auditSessionId(pid_t pid) const override;
    std::optional<std::vector<pid_t>> cgroupProcesses(const QString& cgroupPath) const override;
    std::optional<std::vector<int>> pseudoTerminalMasters(pid_t pid) const override;
    std::optional<std::vector<int>> pseudoTerminalSlaves(pid_t pid) const override;
    std::optional<std::vector<pid_t>> children(pid_t pid) const override;
    std::optional<std::uint64_t> ignoredSignals(pid_t pid) const override;
    // Of the live /proc only, as the exit descriptors.
    std::optional<TerminalInput> pseudoTerminalInput(int index) const override;
    // A pidfd, for the live /proc only: the pids of a fixture tree name no process of this machine.
    int openExitDescriptor(pid_t pid) const override;

    const QString& root() const { return root_; }
    QString procRoot() const override { return root_; }

private:
    std::vector<ProcessStat> walk(bool withOwners) const;
    std::optional<ProcessStat> readStat(pid_t pid, bool withOwner) const;
    std::optional<std::vector<int>> pseudoTerminals(pid_t pid, bool masters) const;

    QString root_;
    QString cgroupRoot_;
    std::string encodedRoot_; // root_ as the file system spells it, made once
};

// The process runs as the user this program runs as (the owner of /proc/<pid>): only such a
// process, or a window it owns, is ever asked to quit or closed. False when it cannot be read.
bool isOwnProcess(pid_t pid, const ProcessTable& table = ProcessTable::shared());

} // namespace orvo

#pragma once

#include "platform/ProcessTable.h"

#include <map>

namespace orvo::test {

// A process table held in memory. Installs itself as ProcessTable::shared() while it lives.
class FakeProcessTable final : public ProcessTable {
public:
    struct Process {
        pid_t ppid = 1;
        uid_t uid = 0;
        std::uint64_t startTime = 0;
        QStringList arguments{};
        std::optional<QString> executable{};
        double cpuSeconds = 0;
        std::uint64_t residentBytes = 0;
        std::optional<QString> cgroup{};
        std::optional<std::uint32_t> auditSession{};
        // nullopt: the environment cannot be read.
        std::optional<std::map<QString, QString>> environment{};
    };

    FakeProcessTable() { ProcessTable::setShared(this); }
    ~FakeProcessTable() override { ProcessTable::setShared(nullptr); }

    std::map<pid_t, Process> processes;

    std::vector<pid_t> allProcessIdentifiers() const override
    {
        std::vector<pid_t> pids;
        for (const auto& [pid, process] : processes)
            pids.push_back(pid);
        return pids;
    }
    std::optional<ProcessStat> stat(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        if (it == processes.end())
            return std::nullopt;
        ProcessStat stat;
        stat.pid = pid;
        stat.ppid = it->second.ppid;
        stat.state = 'S';
        stat.uid = it->second.uid;
        stat.startTime = it->second.startTime;
        stat.cpuSeconds = it->second.cpuSeconds;
        stat.residentBytes = it->second.residentBytes;
        return stat;
    }
    std::vector<ProcessStat> snapshot() const override
    {
        std::vector<ProcessStat> all;
        for (const auto& [pid, process] : processes)
            all.push_back(*stat(pid));
        return all;
    }
    std::optional<QString> executablePath(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.executable;
    }
    std::optional<QStringList> arguments(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : std::optional<QStringList>(it->second.arguments);
    }
    std::optional<QString> cgroup(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.cgroup;
    }
    std::optional<QString> environmentValue(pid_t pid, const QString& name) const override
    {
        const auto values = environmentValues(pid, {name});
        if (!values || !values->count(name))
            return std::nullopt;
        return values->at(name);
    }
    std::optional<std::map<QString, QString>> environmentValues(pid_t pid, const QStringList& names) const override
    {
        const auto it = processes.find(pid);
        if (it == processes.end() || !it->second.environment)
            return std::nullopt;
        std::map<QString, QString> values;
        for (const QString& name : names)
            if (const auto value = it->second.environment->find(name); value != it->second.environment->end())
                values.emplace(name, value->second);
        return values;
    }
    std::optional<std::uint32_t> auditSessionId(pid_t pid) const override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.auditSession;
    }
    // The processes whose cgroup is the path, or lies below it within the same unit.
    std::optional<std::vector<pid_t>> cgroupProcesses(const QString& cgroupPath) const override
    {
        std::vector<pid_t> pids;
        for (const auto& [pid, process] : processes) {
            const auto& path = process.cgroup;
            if (path && (*path == cgroupPath
                         || (path->startsWith(cgroupPath + QLatin1Char('/')) && systemdUnitOfCgroup(*path) == systemdUnitOfCgroup(cgroupPath))))
                pids.push_back(pid);
        }
        return pids;
    }
};

} // namespace orvo::test

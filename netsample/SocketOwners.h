#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace netsample {

// Which process holds each socket inode, found through /proc/<pid>/fd. Reading every descriptor of
// every process is the expensive part of a sample, so a mapping is kept while its inode stays in
// the dumps: only an inode not seen before sends us back to /proc, first to the processes already
// known to hold sockets (a browser opening one more connection), then to all of them. An inode no
// process of ours holds (another user's, or one in flight) is remembered as such until it goes.
// A full scan reads the processes with the most descriptors first and stops once every socket has
// an owner, so a socket shared by several processes belongs to the holder read first.
class SocketOwners {
public:
    explicit SocketOwners(const std::string& procRoot = "/proc");
    ~SocketOwners();
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // Maps the inodes of this sample; `owners[i]` is the pid holding `inodes[i]`, or 0. A full
    // scan re-attributes every inode, which catches sockets that moved between processes.
    void resolve(const std::vector<std::uint32_t>& inodes, std::vector<pid_t>& owners, bool fullScan);

    // The process's name as the kernel keeps it (comm), read once per process and full scan.
    const std::string& name(pid_t pid);
    bool isAlive(pid_t pid) const;

private:
    struct Owner {
        pid_t pid = 0;
        std::uint64_t seen = 0;
    };

    // Records the sockets of `pid` that are in `wanted`; returns false when its descriptors cannot
    // be read (it is gone, or not ours).
    bool scanProcess(pid_t pid, const std::unordered_map<std::uint32_t, pid_t>& wanted, std::unordered_map<std::uint32_t, pid_t>& found,
                     bool replace) const;
    std::vector<pid_t> allProcesses() const;

    int procFd_ = -1;
    std::uint64_t sample_ = 0;
    std::unordered_map<std::uint32_t, Owner> owners_;
    std::unordered_map<std::uint32_t, std::uint64_t> unowned_;
    std::unordered_map<pid_t, std::string> names_;
};

} // namespace netsample

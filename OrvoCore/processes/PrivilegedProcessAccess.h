#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvo {

// What the process monitor asks of the privileged helper, whose client is built on top of it:
// killing a process the user may not signal, and reading another user's command line. Both throw
// a std::exception whose what() says why.
class PrivilegedProcessAccess {
public:
    virtual ~PrivilegedProcessAccess() = default;

    virtual QCoro::Task<void> forceTerminate(pid_t pid, std::optional<std::uint64_t> startTime) = 0;
    virtual QCoro::Task<QStringList> getArguments(pid_t pid) = 0;

    // The helper client registers itself here; until then every call fails.
    static PrivilegedProcessAccess& shared();
    static void setShared(PrivilegedProcessAccess* access);
};

} // namespace orvo

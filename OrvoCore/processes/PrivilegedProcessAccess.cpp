#include "processes/PrivilegedProcessAccess.h"

#include <stdexcept>

namespace orvo {

namespace {

class NoPrivilegedAccess final : public PrivilegedProcessAccess {
public:
    QCoro::Task<void> forceTerminate(pid_t, std::optional<std::uint64_t>) override
    {
        throw std::runtime_error("the privileged helper is not available");
        // Makes the function a coroutine, so the exception is delivered when the task is awaited.
        co_return;
    }
    QCoro::Task<QStringList> getArguments(pid_t) override
    {
        throw std::runtime_error("the privileged helper is not available");
        co_return {};
    }
};

PrivilegedProcessAccess*& installed()
{
    static PrivilegedProcessAccess* access = nullptr;
    return access;
}

} // namespace

PrivilegedProcessAccess& PrivilegedProcessAccess::shared()
{
    static NoPrivilegedAccess none;
    auto* access = installed();
    return access ? *access : none;
}

void PrivilegedProcessAccess::setShared(PrivilegedProcessAccess* access) { installed() = access; }

} // namespace orvo

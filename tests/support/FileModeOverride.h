#pragma once

// Root reads any file whatever its mode, through the capabilities that override file modes. A test
// that needs a file its process may not open (mode 0) drops them from the calling thread's
// effective set while this object lives, and raises them again after; a process started meanwhile
// can be started without them through setpriv (withoutFileModeOverride).

#include <QStandardPaths>
#include <QStringList>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo::test {

class WithoutFileModeOverride {
public:
    WithoutFileModeOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFileModeOverride()
    {
        if (!dropped_)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }
    WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
    WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

private:
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// The program and arguments that start `program` without those capabilities (for root), or as it
// is; empty when setpriv is missing where it would be needed.
inline QStringList withoutFileModeOverride(const QString& program)
{
    if (::geteuid() != 0)
        return {program};
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return {};
    return {setpriv, QStringLiteral("--inh-caps=-dac_override,-dac_read_search"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
            program};
}

} // namespace orvo::test

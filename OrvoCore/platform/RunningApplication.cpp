#include "platform/RunningApplication.h"

namespace orvo {

RunningApplication::RunningApplication(Facts facts, std::weak_ptr<WorkspaceActions> actions)
    : facts_(std::move(facts)), active_(facts_.isActive), hidden_(facts_.isHidden), actions_(std::move(actions))
{
}

bool RunningApplication::terminate()
{
    auto actions = actions_.lock();
    return actions && actions->terminate(*this);
}

bool RunningApplication::forceTerminate()
{
    auto actions = actions_.lock();
    return actions && actions->forceTerminate(*this);
}

bool RunningApplication::hide()
{
    auto actions = actions_.lock();
    return actions && actions->hide(*this);
}

bool RunningApplication::activate()
{
    auto actions = actions_.lock();
    return actions && actions->activate(*this);
}

bool isSystemBundlePath(const QString& path)
{
    return path.startsWith(QLatin1String("/System/")) || path.startsWith(QLatin1String("/Library/Apple/"));
}

} // namespace orvo

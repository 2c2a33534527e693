#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The system's record of whether Orvo starts at login.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but switched off by the user in the desktop's start-up settings.
    requiresApproval,
    // Something is registered under our name that does not start this Orvo.
    notFound,
};

// Seam in front of the desktop's login-item mechanism, so the manager can be tested without it.
class AutostartService {
public:
    virtual ~AutostartService() = default;
    virtual LoginItemStatus status() const = 0;
    // Each answers nothing on success, else a description of the failure.
    virtual std::optional<QString> registerService() = 0;
    virtual std::optional<QString> unregisterService() = 0;
};

} // namespace orvo

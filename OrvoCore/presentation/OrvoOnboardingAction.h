/*
 * Models one onboarding intent as a variant of small structs, so a receiver branches on the
 * alternative held, and two actions are equal only when alternative and payload both match.
 */
#pragma once

#include <QString>

#include <variant>

namespace orvo {

// An intent of a value-rendered onboarding view.
struct OrvoOnboardingAction {
    struct RequestPermission { QString permission; bool operator==(const RequestPermission&) const = default; };
    struct OpenPermissionSettings { QString permission; bool operator==(const OpenPermissionSettings&) const = default; };
    struct Start { bool operator==(const Start&) const = default; };
    struct Advance { bool operator==(const Advance&) const = default; };
    struct Complete { bool operator==(const Complete&) const = default; };

    using Value = std::variant<RequestPermission, OpenPermissionSettings, Start, Advance, Complete>;
    // Value-initialized, this holds the first alternative, RequestPermission, with an empty
    // permission.
    Value value;

    bool operator==(const OrvoOnboardingAction&) const = default;
};

} // namespace orvo

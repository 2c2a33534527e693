/*
 * Wraps the action types of the separate views in one variant, so a single sink can take them all.
 */
#pragma once

#include "presentation/OrvoMenuBarAction.h"
#include "presentation/OrvoOnboardingAction.h"
#include "presentation/OrvoSettingsAction.h"

#include <variant>

namespace orvo {

// Every user intent of a value-rendered view: a menu, settings or onboarding action.
struct OrvoPresentationAction {
    std::variant<OrvoMenuBarAction, OrvoSettingsAction, OrvoOnboardingAction> value;

    static OrvoPresentationAction menu(OrvoMenuBarAction action) { return {std::move(action)}; }
    static OrvoPresentationAction settings(OrvoSettingsAction action) { return {std::move(action)}; }
    static OrvoPresentationAction onboarding(OrvoOnboardingAction action) { return {std::move(action)}; }

    // Null for a settings or onboarding action. The pointer refers into this object, so it must
    // not outlive it or a new assignment to value.
    const OrvoMenuBarAction* asMenu() const { return std::get_if<OrvoMenuBarAction>(&value); }

    bool operator==(const OrvoPresentationAction&) const = default;
};

} // namespace orvo

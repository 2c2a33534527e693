#include "appcore/AppState.h"

#include "history/ActivityHistoryStore.h"
#include "settings/UserSettings.h"

namespace orvo {

namespace {
std::unique_ptr<AppState>& instance()
{
    static std::unique_ptr<AppState> state;
    return state;
}
} // namespace

AppState& AppState::shared()
{
    auto& state = instance();
    if (!state)
        state.reset(new AppState());
    return *state;
}

void AppState::resetShared()
{
    instance().reset();
}

void AppState::useSettings(std::shared_ptr<UserSettings> newSettings)
{
    if (newSettings) {
        // Records only while this root exists; a replaced root never receives events.
        newSettings->activityHistoryRecorder = [](const ActivityHistoryEvent& event) {
            auto& state = instance();
            if (state && state->activityHistoryStore)
                state->activityHistoryStore->record(event);
        };
    }
    settings = std::move(newSettings);
}

} // namespace orvo

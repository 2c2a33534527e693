#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// What the demo mode can show; the raw values are external (the "scenario" URL command), gaps
// included.
enum class DemoScenario : int {
    cleanFocus = 0,
    autoQuitCountdown = 1,
    windowLayout = 2,
    settingsGeneral = 4,
    settingsPrivacy = 5,
    settingsWhitelist = 6,
    settingsBlacklist = 7,
    settingsActivityHistory = 8,
    settingsScenes = 9,
    settingsAppRules = 10,
    settingsAdvanced = 11,
    onboarding = 13,
    aboutWindow = 14,
};

std::optional<DemoScenario> demoScenarioFromRawValue(int raw);
const std::vector<DemoScenario>& allDemoScenarios();
// The case name, used in screenshot file names.
QString titleSlug(DemoScenario scenario);
// The fixed title a scenario switch logs.
QString title(DemoScenario scenario);
bool isPopoverUI(DemoScenario scenario);

// One byte saying what a window shows: kind in the top two bits (0 popover, 1 settings window,
// 2 onboarding window), a payload in the low six (the popover's scenario, the settings tab's code).
using DemoCaptureSurface = std::uint8_t;
inline constexpr DemoCaptureSurface kOnboardingCaptureSurface = 0x80;
DemoCaptureSurface captureSurfaceCode(DemoScenario scenario);
// What the settings window presents while it shows the tab with this raw value ("general", ...,
// "about"); none for a tab no scenario names.
std::optional<DemoCaptureSurface> settingsCaptureSurface(const QString& tabRawValue);
// The raw value of the settings tab a scenario shows; none for the popover and onboarding.
std::optional<QString> settingsTabRawValue(DemoScenario scenario);
// Whether a window presenting `presented` shows what the scenario needs.
bool captureSurfaceMatches(DemoCaptureSurface presented, DemoScenario scenario);

// The window names by which a capture finds the window of a scenario.
namespace DemoCaptureWindowIdentifiers {
inline const QString popover = QStringLiteral("com.brumix.Orvo.demo.popover");
inline const QString settings = QStringLiteral("com.brumix.Orvo.demo.settings");
inline const QString onboarding = QStringLiteral("com.brumix.Orvo.demo.onboarding");
// The toast a capture shows afterwards: never photographed itself.
inline const QString toast = QStringLiteral("com.brumix.Orvo.demo.toast");
const QString& forScenario(DemoScenario scenario);
} // namespace DemoCaptureWindowIdentifiers

struct DemoCaptureRenderRequest {
    QUuid id;
    DemoScenario scenario = DemoScenario::autoQuitCountdown;
    std::uint64_t contentRevision = 0;
    bool operator==(const DemoCaptureRenderRequest&) const = default;
};

// Which capture request is active and whether the window that must show it has said it does. An
// acknowledgement counts only for the active request and only from the scenario's own surface.
struct DemoCaptureRenderCoordinator {
    std::optional<DemoCaptureRenderRequest> activeRequest;
    std::optional<QUuid> acknowledgedRequestID;
    std::optional<std::uint64_t> acknowledgedContentRevision;
    std::uint64_t nextContentRevision = 0;

    // A new active request with the next revision (never 0); any acknowledgement is cleared.
    DemoCaptureRenderRequest issue(const QUuid& id, DemoScenario scenario);
    void acknowledge(const QUuid& requestID, DemoCaptureSurface surface);
    bool isAcknowledged(const DemoCaptureRenderRequest& request) const;
};

} // namespace orvo

/*
 * Ties each demo scenario to its raw value, names, settings tab, surface byte and capture window,
 * and tracks whether the window a capture waits for shows the right thing. The scenario list
 * drives the lookups from raw value and from tab name, while captureSurfaceCode gives the byte
 * that reported surfaces are compared with. A capture begins with issue(), which makes one request
 * active; a window's report then goes through acknowledge(), and isAcknowledged() answers for that
 * exact request. A report that comes before issue() is dropped.
 */
#include "demo/DemoCapture.h"

namespace orvo {

namespace {

// Kind 1 moved into the top two bits: 1 << 6 = 0x40. The tab codes go up to 9 and fit in the low
// six bits, so OR-ing one in leaves the kind intact.
constexpr DemoCaptureSurface kSettingsKind = 0x40;

// The settings tab code of each settings scenario (general 0 … advanced 7, about 9).
std::optional<std::uint8_t> settingsTabCode(DemoScenario scenario)
{
    switch (scenario) {
    case DemoScenario::settingsGeneral:
        return 0;
    case DemoScenario::settingsPrivacy:
        return 1;
    case DemoScenario::settingsWhitelist:
        return 2;
    case DemoScenario::settingsBlacklist:
        return 3;
    case DemoScenario::settingsActivityHistory:
        return 4;
    case DemoScenario::settingsScenes:
        return 5;
    case DemoScenario::settingsAppRules:
        return 6;
    case DemoScenario::settingsAdvanced:
        return 7;
    case DemoScenario::aboutWindow:
        return 9;
    default:
        // No value means "not a settings scenario", which sends captureSurfaceCode on to the
        // popover coding.
        return std::nullopt;
    }
}

} // namespace

const std::vector<DemoScenario>& allDemoScenarios()
{
    using S = DemoScenario;
    // Kept in step with the enum by hand. A scenario left out here is found neither by its raw
    // value nor by its tab name, though the switches below still know it.
    static const std::vector<DemoScenario> all{S::cleanFocus,        S::autoQuitCountdown,  S::windowLayout,    S::settingsGeneral, S::settingsPrivacy,
                                               S::settingsWhitelist, S::settingsBlacklist,  S::settingsActivityHistory, S::settingsScenes,
                                               S::settingsAppRules,  S::settingsAdvanced,   S::onboarding,      S::aboutWindow};
    return all;
}

std::optional<DemoScenario> demoScenarioFromRawValue(int raw)
{
    // Searching the list instead of casting rejects the gaps: 4 gives settingsGeneral, while 3 and
    // 12 give no value.
    for (const auto scenario : allDemoScenarios())
        if (int(scenario) == raw)
            return scenario;
    return std::nullopt;
}

QString titleSlug(DemoScenario scenario)
{
    using S = DemoScenario;
    switch (scenario) {
    case S::cleanFocus: return QStringLiteral("cleanFocus");
    case S::autoQuitCountdown: return QStringLiteral("autoQuitCountdown");
    case S::windowLayout: return QStringLiteral("windowLayout");
    case S::settingsGeneral: return QStringLiteral("settingsGeneral");
    case S::settingsPrivacy: return QStringLiteral("settingsPrivacy");
    case S::settingsWhitelist: return QStringLiteral("settingsWhitelist");
    case S::settingsBlacklist: return QStringLiteral("settingsBlacklist");
    case S::settingsActivityHistory: return QStringLiteral("settingsActivityHistory");
    case S::settingsScenes: return QStringLiteral("settingsScenes");
    case S::settingsAppRules: return QStringLiteral("settingsAppRules");
    case S::settingsAdvanced: return QStringLiteral("settingsAdvanced");
    case S::onboarding: return QStringLiteral("onboarding");
    case S::aboutWindow: return QStringLiteral("aboutWindow");
    }
    // Reached only with a value that is no enumerator. Leaving out a default lets compilers warn
    // when a new scenario has no case.
    return {};
}

QString title(DemoScenario scenario)
{
    using S = DemoScenario;
    switch (scenario) {
    case S::cleanFocus: return QStringLiteral("极简专注 (Clean Focus)");
    case S::autoQuitCountdown: return QStringLiteral("自动清理倒计时 (Auto-Quit)");
    case S::windowLayout: return QStringLiteral("窗口规则与分屏 (Window Rules)");
    case S::settingsGeneral: return QStringLiteral("设置 - 常规属性 (Settings General)");
    case S::settingsPrivacy: return QStringLiteral("设置 - 隐私与通知 (Settings Privacy)");
    case S::settingsWhitelist: return QStringLiteral("设置 - 应用白名单 (Settings Whitelist)");
    case S::settingsBlacklist: return QStringLiteral("设置 - 应用黑名单 (Settings Blacklist)");
    case S::settingsActivityHistory: return QStringLiteral("设置 - 清理历史 (Settings History)");
    case S::settingsScenes: return QStringLiteral("设置 - 场景智能联动 (Settings Scenes)");
    case S::settingsAppRules: return QStringLiteral("设置 - 独立应用规则 (Settings App Rules)");
    case S::settingsAdvanced: return QStringLiteral("设置 - 高级维护与出图 (Settings Advanced)");
    case S::onboarding: return QStringLiteral("新手引导画卷 (Onboarding)");
    case S::aboutWindow: return QStringLiteral("关于 Orvo 品牌窗口 (About Orvo)");
    }
    return {};
}

// Relies on the numbering: 0 to 2 are the popover scenarios and the settings ones start at 4. A
// new scenario numbered 3 would count as a popover.
bool isPopoverUI(DemoScenario scenario) { return int(scenario) < 4; }

DemoCaptureSurface captureSurfaceCode(DemoScenario scenario)
{
    if (scenario == DemoScenario::onboarding)
        return kOnboardingCaptureSurface;
    // For settingsAppRules this is 0x40 | 6 = 0x46, for aboutWindow 0x40 | 9 = 0x49.
    if (const auto tab = settingsTabCode(scenario))
        return DemoCaptureSurface(kSettingsKind | *tab);
    // Kind 0 needs no marking, so the raw value is the code: windowLayout gives 0x02. This holds
    // while popover raw values stay below 0x40.
    return DemoCaptureSurface(int(scenario));
}

std::optional<DemoCaptureSurface> settingsCaptureSurface(const QString& tabRawValue)
{
    // A scenario without a tab yields an empty optional, which equals no string, so popover and
    // onboarding scenarios can't match. "about" finds aboutWindow and gives 0x49.
    for (const auto scenario : allDemoScenarios())
        if (settingsTabRawValue(scenario) == tabRawValue)
            return captureSurfaceCode(scenario);
    return std::nullopt;
}

std::optional<QString> settingsTabRawValue(DemoScenario scenario)
{
    using S = DemoScenario;
    switch (scenario) {
    case S::settingsGeneral: return QStringLiteral("general");
    case S::settingsPrivacy: return QStringLiteral("privacy");
    case S::settingsWhitelist: return QStringLiteral("whitelist");
    case S::settingsBlacklist: return QStringLiteral("blacklist");
    case S::settingsActivityHistory: return QStringLiteral("activityHistory");
    case S::settingsScenes: return QStringLiteral("scenes");
    case S::settingsAppRules: return QStringLiteral("appRules");
    case S::settingsAdvanced: return QStringLiteral("advanced");
    case S::aboutWindow: return QStringLiteral("about");
    default: return std::nullopt;
    }
}

bool captureSurfaceMatches(DemoCaptureSurface presented, DemoScenario scenario)
{
    const DemoCaptureSurface wanted = captureSurfaceCode(scenario);
    // The kind of the wanted surface picks the rule: 0x02 >> 6 = 0, 0x46 >> 6 = 1, 0x80 >> 6 = 2.
    switch (wanted >> 6) {
    case 0:
        return presented <= 0x3F && presented == wanted;
    case 1:
        // Kind and tab must both agree: 0x45 presented for a wanted 0x46 is the settings window on
        // another tab and fails.
        return (presented >> 6) == 1 && (presented & 0x3F) == (wanted & 0x3F);
    default:
        // The whole byte has to match, so 0x81 fails although its kind is also 2.
        return presented == kOnboardingCaptureSurface;
    }
}

const QString& DemoCaptureWindowIdentifiers::forScenario(DemoScenario scenario)
{
    if (isPopoverUI(scenario))
        return popover;
    // aboutWindow lands on the settings identifier too, since it is shown as a tab of that window.
    return scenario == DemoScenario::onboarding ? onboarding : settings;
}

DemoCaptureRenderRequest DemoCaptureRenderCoordinator::issue(const QUuid& id, DemoScenario scenario)
{
    nextContentRevision += 1; // wraps around; 0 is never a revision
    // A default-made request has revision 0, so skipping 0 keeps issued requests distinct from it.
    if (nextContentRevision == 0)
        nextContentRevision = 1;
    DemoCaptureRenderRequest request{id, scenario, nextContentRevision};
    activeRequest = request;
    // Dropping the old acknowledgement makes the new request wait for its own report, even when
    // the caller reuses an id.
    acknowledgedRequestID.reset();
    acknowledgedContentRevision.reset();
    return request;
}

void DemoCaptureRenderCoordinator::acknowledge(const QUuid& requestID, DemoCaptureSurface surface)
{
    // Late reports for a replaced request fail on the id, and a window still showing something
    // else fails on the surface. Both are ignored without an error, and a later matching report
    // still counts.
    if (!activeRequest || activeRequest->id != requestID || !captureSurfaceMatches(surface, activeRequest->scenario))
        return;
    acknowledgedRequestID = requestID;
    acknowledgedContentRevision = activeRequest->contentRevision;
}

bool DemoCaptureRenderCoordinator::isAcknowledged(const DemoCaptureRenderRequest& request) const
{
    // The first comparison covers id, scenario and revision, so a request replaced by a newer
    // issue() stops being acknowledged at once.
    return activeRequest == request && acknowledgedRequestID == request.id && acknowledgedContentRevision == request.contentRevision;
}

} // namespace orvo

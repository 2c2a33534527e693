#pragma once

#include "autoquit/AppProtectionBadgeResolver.h"
#include "menubar/MenuBarRow.h"
#include "settings/SceneConfig.h"
#include "vocabulary/AppInfo.h"

#include <QColor>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

namespace orvo {

class AutoQuitEngine;
class UserSettings;

// The values of one ring frame: progress is absent when no countdown runs.
struct CountdownRingDisplayState {
    std::optional<double> progress;
    double remaining = 0;
    bool isProtected = false;
    bool operator==(const CountdownRingDisplayState&) const = default;
};

// When what a ring shows changes next, in seconds from now, and whether it is a label's next second
// (a step of the arc under a label waits for it), which the list draws once a second. Each may be
// drawn a second late, so that its wake-up is shared with the program's others.
struct CountdownChange {
    double in = 0;
    bool onTime = false;
    // The latest it may be drawn, in seconds from now: a second after it, or for a step of a slow
    // arc a quarter of the step's time (3 s at most), when the arc is a quarter pixel behind.
    double latest = 0;
    bool operator==(const CountdownChange&) const = default;
};

// Computes what a live row shows from the application and the shared state; pure, so the list
// model and the tests agree on every value.
struct MenuBarRowPresenter {
    struct Inputs {
        const UserSettings* settings = nullptr;
        const AutoQuitEngine* engine = nullptr;
        std::optional<SceneConfig> activeScene;
        // The menu's whitelist and blacklist entries take the scene form: the active scene exists
        // (an identifier that names no saved scene gives the global form, as its entries act on
        // the global lists).
        bool sceneMode = false;
        bool isSelected = false;
        bool isSelectionMode = false;
        // The revision of a key's icon, which changes when the icon loader has a new image of it;
        // unset: 0.
        std::function<int(const QString&)> iconRevision;
        // Whether the icon of a bundle identifier is ready; unset: every icon is.
        std::function<bool(const QString&)> hasIcon;
    };

    // "%.1f GB" from 1024 MB on, else "%.0f MB".
    static QString formattedMemory(double megabytes);
    static QString formattedCPU(double percent);
    // Blue at the start through green and yellow to red at the threshold; NaN is red.
    static QColor countdownColor(double progress);
    static QColor badgeColor(const std::optional<AppProtectionBadgeResolver::Color>& color);
    static QString emphasisName(AppProtectionBadgeResolver::Emphasis emphasis);

    static CountdownRingDisplayState ringState(const AppInfo& app, const AutoQuitEngine* engine, bool isProtected);
    // The ring's part of a row: track and arc with a label below 15 s, or the protected ring.
    static void applyRing(MenuBarRow& row, const CountdownRingDisplayState& state);
    // The progress a ring shows moves in steps of about a pixel of its arc (radius 12.75: 80
    // round), so an idle list redraws a ring only when what is drawn changes.
    static constexpr double kRingSteps = 80;
    // None when the ring does not count down (or has counted to its end).
    static std::optional<CountdownChange> nextRingChange(const CountdownRingDisplayState& state);
    static bool isAboutToQuit(const AppInfo& app, const AutoQuitEngine* engine);
    static bool isWhitelisted(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& scene);
    static bool isBlacklisted(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& scene);
    static bool isRuleHidden(const AppInfo& app, const UserSettings& settings);

    // The row menu: [{kind, title, icon, destructive, action}], titles localized.
    static QVariantList menuItems(const AppInfo& app, const Inputs& inputs);

    // With `next`, also when the row's countdown shows something new.
    static MenuBarRow row(const AppInfo& app, const Inputs& inputs, std::optional<CountdownChange>* next = nullptr);
};

} // namespace orvo

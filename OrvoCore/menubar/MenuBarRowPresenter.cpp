/*
 * Turns one application and the shared state around it (settings, auto-quit engine, active scene)
 * into plain values for a list row and its menu. `row` draws on most of the helpers: the engine's
 * idle progress becomes a ring state, which `applyRing` turns into drawn fields and
 * `nextRingChange` into the time of the next redraw. Nothing is kept between calls, so a caller
 * gets fresh values only by asking again. Settings and engine may each be null, and an application
 * may have no bundle identifier; the affected parts then fall back to neutral values.
 */
#include "menubar/MenuBarRowPresenter.h"

#include "autoquit/AutoQuitEngine.h"
#include "presentation/AppIconSources.h"
#include "platform/StringTables.h"
#include "protection/ProtectionReason.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The title is a string-table key and is localized here; `icon` and `id` pass through untouched,
// so code that acts on an entry can compare `id` in any language.
QVariantMap action(const QString& title, const QString& icon, bool destructive, const QString& id)
{
    return {{QStringLiteral("kind"), QStringLiteral("action")},
            {QStringLiteral("title"), localizedString(title)},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("action"), id}};
}

// Carries only its kind, so a reader must check `kind` before looking for a title or an action.
QVariantMap divider() { return {{QStringLiteral("kind"), QStringLiteral("divider")}}; }

} // namespace

// The unit is chosen by the unrounded value: 1536 gives "1.5 GB", 512.4 gives "512 MB".
QString MenuBarRowPresenter::formattedMemory(double megabytes)
{
    if (megabytes >= 1024)
        return QString::asprintf("%.1f GB", megabytes / 1024);
    return QString::asprintf("%.0f MB", megabytes);
}

// The value is already a percentage and is not scaled: 12.34 gives "12.3%".
QString MenuBarRowPresenter::formattedCPU(double percent) { return QString::asprintf("%.1f%%", percent); }

// Four equal quarters, each blending hue and saturation linearly with its own `t` from 0 to 1. Hue
// and saturation meet at the borders, so a change to one quarter's end needs the same change to
// the next one's start. Example: 0.1 gives t = 0.4, hue 0.6 - 0.108 = 0.492 and saturation 0.74.
QColor MenuBarRowPresenter::countdownColor(double p)
{
    double h = 0, s = 0, b = 0;
    // NaN fails every comparison below and would reach the last quarter with a NaN hue, so it is
    // given the end colour first.
    if (std::isnan(p)) {
        h = 0.0, s = 1.0, b = 0.9;
    } else if (p < 0.25) {
        const double t = 4 * p;
        h = 0.6 - 0.27 * t, s = 0.7 + 0.1 * t, b = 0.9;
    } else if (p < 0.5) {
        const double t = 4 * (p - 0.25);
        h = 0.33 - 0.18 * t, s = 0.8 + 0.1 * t, b = 0.95;
    } else if (p < 0.75) {
        const double t = 4 * (p - 0.5);
        h = 0.15 - 0.07 * t, s = 0.9, b = 0.95;
    } else {
        // Capped at 1, so progress beyond the threshold stays at the final red.
        const double t = std::min(4 * (p - 0.75), 1.0);
        h = 0.08 - 0.08 * t, s = 0.9 + 0.1 * t, b = 0.9;
    }
    // A progress below zero would push the hue past blue; keep it a hue.
    return QColor::fromHsvF(float(std::clamp(h, 0.0, 1.0)), float(std::clamp(s, 0.0, 1.0)), float(b));
}

QColor MenuBarRowPresenter::badgeColor(const std::optional<AppProtectionBadgeResolver::Color>& color)
{
    using N = AppProtectionBadgeResolver::Color::Name;
    // No colour gives an invalid QColor, the same value a row's `badgeColor` starts with.
    if (!color)
        return {};
    QColor c;
    switch (color->name) {
    case N::mint: c = QColor(0x00, 0xc7, 0xbe); break;
    case N::red: c = QColor(0xff, 0x3b, 0x30); break;
    case N::purple: c = QColor(0xaf, 0x52, 0xde); break;
    case N::blue: c = QColor(0x00, 0x7a, 0xff); break;
    case N::pink: c = QColor(0xff, 0x2d, 0x55); break;
    case N::green: c = QColor(0x34, 0xc7, 0x59); break;
    case N::orange: c = QColor(0xff, 0x95, 0x00); break;
    case N::yellow: c = QColor(0xff, 0xcc, 0x00); break;
    }
    // Set after the switch, because each case replaces the whole colour, alpha included.
    c.setAlphaF(float(color->opacity));
    return c;
}

QString MenuBarRowPresenter::emphasisName(AppProtectionBadgeResolver::Emphasis emphasis)
{
    switch (emphasis) {
    case AppProtectionBadgeResolver::Emphasis::strong: return QStringLiteral("strong");
    case AppProtectionBadgeResolver::Emphasis::subtle: return QStringLiteral("subtle");
    case AppProtectionBadgeResolver::Emphasis::normal: break;
    }
    return QStringLiteral("normal");
}

CountdownRingDisplayState MenuBarRowPresenter::ringState(const AppInfo& app, const AutoQuitEngine* engine, bool isProtected)
{
    CountdownRingDisplayState state;
    state.isProtected = isProtected;
    if (!engine)
        return state;
    state.progress = engine->idleProgress(app.bundleIdentifier.value_or(QString()));
    const double threshold = engine->effectiveThreshold(app.bundleIdentifier);
    // With no countdown running, the whole threshold is still ahead.
    if (!state.progress) {
        state.remaining = threshold;
        return state;
    }
    const double remaining = (1 - *state.progress) * threshold;
    state.remaining = (std::isnan(remaining) || remaining < 0) ? 0 : remaining;
    return state;
}

void MenuBarRowPresenter::applyRing(MenuBarRow& row, const CountdownRingDisplayState& state)
{
    row.ringHasProgress = state.progress.has_value();
    row.ringProtected = state.isProtected;
    // Rounded to a step so that equal pictures give equal rows: 0.503 * 80 = 40.24 becomes 40 / 80
    // = 0.5. `nextRingChange` predicts this rounding, so the two must use the same formula.
    row.ringProgress = state.progress ? std::round(std::clamp(*state.progress, 0.0, 1.0) * kRingSteps) / kRingSteps : 0.0;
    // Coloured from the rounded progress, so the colour changes only together with the arc.
    row.ringColor = state.progress ? countdownColor(row.ringProgress) : QColor();
    // The cast drops the fraction: 14.9 reads "14", and exactly 15 has no label yet.
    // `nextRingChange` counts on both the limit and the truncation.
    row.ringLabel = (state.progress && state.remaining < 15) ? QString::number(std::int64_t(state.remaining)) : QString();
}

std::optional<CountdownChange> MenuBarRowPresenter::nextRingChange(const CountdownRingDisplayState& state)
{
    // Past the moment of a change by this much when the timer fires, so the change is seen.
    constexpr double kPast = 0.001;
    constexpr double kLabelFrom = 15;
    // Any change may be drawn a second late, on the wake-up the program shares.
    constexpr double kLateBy = 1;
    // Beyond these checks progress is finite and below 1, which keeps the division by `1 -
    // progress` below from being one by zero.
    if (!state.progress || !std::isfinite(*state.progress) || *state.progress >= 1 || !(state.remaining > 0))
        return std::nullopt;
    const double remaining = state.remaining;
    const double progress = std::clamp(*state.progress, 0.0, 1.0);
    // The state carries no threshold, so it is worked back from the rest: 150 s left at progress
    // 0.5 means 300 s.
    const double threshold = remaining / (1 - progress);
    // Rounding moves to the next step half a step past the current one. At progress 0.5 that is
    // 40.5 / 80 = 0.50625, and with a 300 s threshold it comes 0.00625 * 300 = 1.875 s from now.
    const double nextStep = (std::round(progress * kRingSteps) + 0.5) / kRingSteps;
    const double untilStep = std::max(0.0, (nextStep - progress) * threshold);
    if (remaining < kLabelFrom) {
        // The label shows the whole seconds left: it changes as each one passes (also one that
        // passes within kPast: waiting a whole second then would skip a number), and the arc's
        // step is drawn with the label's next second rather than woken for on its own.
        const double in = remaining - std::floor(remaining) + kPast;
        return CountdownChange{in, true, in + kLateBy};
    }
    const double untilLabel = remaining - kLabelFrom;
    // Whichever comes first, the arc's step or the label's appearance at 15 s.
    const double in = std::max(0.0, std::min(untilStep, untilLabel)) + kPast;
    const double stepWait = std::clamp(threshold / kRingSteps / 4, kLateBy, 3.0);
    // A slow arc may wait up to 3 s, but never so long that the label appears more than about a
    // second late. With a 1200 s threshold and 16 s left, the label is due in 1 s: `in` is 1.001,
    // and the limit is 2.001 instead of 4.001.
    return CountdownChange{in, false, std::min(in + stepWait, std::max(0.0, untilLabel) + kPast + kLateBy)};
}

bool MenuBarRowPresenter::isAboutToQuit(const AppInfo& app, const AutoQuitEngine* engine)
{
    if (!engine)
        return false;
    const auto progress = engine->idleProgress(app.bundleIdentifier.value_or(QString()));
    if (!progress)
        return false;
    const double remaining = (1 - *progress) * engine->effectiveThreshold(app.bundleIdentifier);
    // Progress must be above zero, or a threshold under 15 s would count as about to quit from its
    // very start.
    return *progress > 0 && remaining < 15;
}

// The lists hold bundle identifiers, so without one only the pin can count. A scene adds to the
// global list and takes nothing from it.
bool MenuBarRowPresenter::isWhitelisted(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& scene)
{
    if (!app.bundleIdentifier)
        return app.isPinned;
    const QString& id = *app.bundleIdentifier;
    return app.isPinned || contains(settings.whitelist.get(), id) || (scene && contains(scene->whitelistAdditions, id));
}

bool MenuBarRowPresenter::isBlacklisted(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& scene)
{
    if (!app.bundleIdentifier)
        return false;
    const QString& id = *app.bundleIdentifier;
    return contains(settings.blacklist.get(), id) || (scene && contains(scene->blacklistAdditions, id));
}

// Hidden by the application's own rule in the settings; no rule means not hidden.
bool MenuBarRowPresenter::isRuleHidden(const AppInfo& app, const UserSettings& settings)
{
    if (!app.bundleIdentifier)
        return false;
    const auto rule = settings.config(*app.bundleIdentifier);
    return rule && rule->isHidden;
}

// Paired entries change title and icon but share one action id, so the id means "toggle" and
// whoever runs it must look up the current state.
QVariantList MenuBarRowPresenter::menuItems(const AppInfo& app, const Inputs& in)
{
    QVariantList items;
    const bool hasId = app.bundleIdentifier.has_value();
    const QString id = app.bundleIdentifier.value_or(QString());
    const auto& scene = in.activeScene;
    const bool white = in.settings && isWhitelisted(app, *in.settings, scene);
    const bool black = in.settings && isBlacklisted(app, *in.settings, scene);
    if (in.sceneMode) {
        // Only the scene's own additions decide here: an application on the global whitelist alone
        // is still offered "Add to Scene Whitelist".
        const bool inSceneWhite = hasId && scene && contains(scene->whitelistAdditions, id);
        const bool inSceneBlack = hasId && scene && contains(scene->blacklistAdditions, id);
        items << (inSceneWhite ? action(QStringLiteral("Remove from Scene Whitelist"), QStringLiteral("minus.circle"), false, QStringLiteral("whitelist"))
                               : action(QStringLiteral("Add to Scene Whitelist"), QStringLiteral("checkmark.shield"), false, QStringLiteral("whitelist")));
        items << (inSceneBlack ? action(QStringLiteral("Remove from Scene Blacklist"), QStringLiteral("minus.circle"), false, QStringLiteral("blacklist"))
                               : action(QStringLiteral("Add to Scene Blacklist"), QStringLiteral("xmark.octagon"), false, QStringLiteral("blacklist")));
    } else {
        items << (white ? action(QStringLiteral("Remove from Whitelist"), QStringLiteral("minus.circle"), false, QStringLiteral("whitelist"))
                        : action(QStringLiteral("Add to Whitelist"), QStringLiteral("checkmark.shield"), false, QStringLiteral("whitelist")));
        items << (black ? action(QStringLiteral("Remove from Blacklist"), QStringLiteral("minus.circle"), false, QStringLiteral("blacklist"))
                        : action(QStringLiteral("Add to Blacklist"), QStringLiteral("xmark.octagon"), false, QStringLiteral("blacklist")));
    }
    items << divider();
    // Hiding is stored in a rule found by bundle identifier, so an application without one gets no
    // such entry.
    if (hasId) {
        const bool hidden = in.settings && isRuleHidden(app, *in.settings);
        items << (hidden ? action(QStringLiteral("Unhide App"), QStringLiteral("eye"), false, QStringLiteral("visibility"))
                         : action(QStringLiteral("Hide App"), QStringLiteral("eye.slash"), false, QStringLiteral("visibility")));
    }
    items << divider();
    items << action(QStringLiteral("Force Quit"), QStringLiteral("bolt.fill"), true, QStringLiteral("forceQuit"));
    items << divider();
    items << (in.isSelected ? action(QStringLiteral("Deselect"), QStringLiteral("checkmark.circle"), false, QStringLiteral("select"))
                            : action(QStringLiteral("Select"), QStringLiteral("circle"), false, QStringLiteral("select")));
    return items;
}

// Fields about highlight, open menu, dissolve, failure and shaking are not set here and keep their
// defaults.
MenuBarRow MenuBarRowPresenter::row(const AppInfo& app, const Inputs& in, std::optional<CountdownChange>* next)
{
    MenuBarRow row;
    row.key = QString::number(app.id);
    row.pid = app.id;
    row.name = app.name;
    row.bundleIdentifier = app.bundleIdentifier.value_or(QString());
    const auto revision = [&in](const QString& key) { return in.iconRevision ? in.iconRevision(key) : 0; };
    // An identified application whose icon is not ready keeps an empty source; it does not fall
    // through to the window picture, which is for applications without an identifier.
    if (app.bundleIdentifier && (!in.hasIcon || in.hasIcon(*app.bundleIdentifier)))
        row.iconSource = AppIconSources::liveSource(*app.bundleIdentifier, revision(*app.bundleIdentifier));
    // One that no desktop entry names may still show the picture its windows carry.
    else if (const QString key = AppInfo::unknownApplicationKey(app.id); !app.bundleIdentifier && app.id > 0 && in.hasIcon && in.hasIcon(key))
        row.iconSource = AppIconSources::liveSource(key, revision(key));
    const bool hidden = in.settings && isRuleHidden(app, *in.settings);
    const bool aboutToQuit = isAboutToQuit(app, in.engine);
    // About to quit wins over hidden for opacity, while the grey depends on hidden alone.
    row.iconOpacity = aboutToQuit ? 0.3 : (hidden ? 0.4 : 1.0);
    row.iconGrayscale = hidden ? 1.0 : 0.0;
    row.isHidden = hidden;
    row.showBaseRing = in.settings && in.settings->enableAutoQuit.get();
    const bool ringProtected = app.bundleIdentifier && in.engine && in.engine->protectedBundleIds.get().count(*app.bundleIdentifier);
    const CountdownRingDisplayState ring = ringState(app, in.engine, ringProtected);
    applyRing(row, ring);
    // Assigned even when nothing is due, which clears an older value the caller may hold. It uses
    // the exact ring state, not the rounded progress in the row.
    if (next)
        *next = nextRingChange(ring);

    std::optional<AppProtectionBadgeResolver::BadgeState> badge;
    if (app.bundleIdentifier && in.engine && in.settings)
        badge = AppProtectionBadgeResolver{}.resolve(app, *in.engine, *in.settings, in.activeScene);
    if (badge) {
        row.badgeIcon = badge->icon;
        row.badgeColor = badgeColor(badge->color);
        row.badgeEmphasis = emphasisName(badge->emphasis);
        row.badgeHelpText = badge->helpTextKey ? localizedString(*badge->helpTextKey) : QString();
    }
    // A badge's own status text comes before the protection reasons; a badge without one still
    // lets the reasons show.
    if (badge && badge->statusTextKey) {
        row.statusText = localizedString(*badge->statusTextKey);
        row.statusIsLease = true;
    } else if (app.bundleIdentifier && in.engine) {
        const auto& reasons = in.engine->protectionReasons.get();
        if (const auto it = reasons.find(*app.bundleIdentifier); it != reasons.end() && !it->second.empty()) {
            QStringList parts;
            for (const auto reason : it->second)
                parts << localizedDescription(reason);
            row.statusText = parts.join(QStringLiteral(", "));
        }
    }
    const bool cpu = in.settings && in.settings->resourceDisplayType.get() == ResourceDisplayType::cpu;
    row.resourceText = cpu ? formattedCPU(app.cpuUsage) : formattedMemory(app.memoryUsage);
    row.isSelected = in.isSelected;
    row.isSelectionMode = in.isSelectionMode;
    return row;
}

} // namespace orvo

/*
 * Keeps the selected tab and the sidebar state of a settings window and publishes them as named
 * values that a view reads and partly writes. Tab changes from a view's write, a notification or a
 * C++ caller all meet in selectTab(), which filters them before refreshing the values. The
 * advanced flag is not stored here: it is read from the current settings object when asked for,
 * while bind() keeps a subscription on that object so that a change brings a refresh.
 */
#include "settingswindow/SettingsWindowBridge.h"
#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"

#include <QVariantMap>

namespace orvo {

// Gives an untranslated key, used both for tabTitle and for the sidebar rows. The switch has no
// default, so a compiler can warn about an enumerator left out; a value outside the enumerators
// gets a null string.
QString settingsTabTitleKey(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::privacy:
        return QStringLiteral("Privacy & Notifications");
    case SettingsTab::whitelist:
        return QStringLiteral("Whitelist");
    case SettingsTab::blacklist:
        return QStringLiteral("Blacklist");
    case SettingsTab::activityHistory:
        return QStringLiteral("Activity History");
    case SettingsTab::scenes:
        return QStringLiteral("Modes");
    case SettingsTab::appRules:
        return QStringLiteral("App Rules");
    case SettingsTab::advanced:
        return QStringLiteral("Advanced Settings");
    case SettingsTab::about:
        return QStringLiteral("About");
    }
    return {};
}

// The field is chosen once, here: settings_ is a reference and stays on it even if shownSettings()
// would later return another.
SettingsWindowBridge::SettingsWindowBridge(QObject* parent) : SettingsWindowBridge(shownSettings(), parent) {}

SettingsWindowBridge::SettingsWindowBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent)
    : FieldTable(parent), settings_(settings)
{
    declareFields({
        {QStringLiteral("selectedTab"), [this] { return QVariant(selectedTab()); },
         [this](const QVariant& value) {
             if (value.typeId() != QMetaType::QString)
                 return;
             // Empty is tested before the lookup because it means "no tab", not an unknown raw
             // value. An unknown one matches neither branch and the selection stays.
             if (const QString raw = value.toString(); raw.isEmpty())
                 selectTab(std::nullopt);
             else if (const auto tab = fromRawValue<SettingsTab>(raw))
                 selectTab(*tab);
         }},
        shown("tabTitle", [this] { return QVariant(tab_ ? settingsTabTitleKey(*tab_) : QString()); }),
        shown("showsAdvanced", [this] { return QVariant(showsAdvanced()); }),
        {QStringLiteral("sidebarVisible"), [this] { return QVariant(sidebarVisible_); },
         [this](const QVariant& value) {
             if (const auto visible = boolFromView(value)) {
                 sidebarVisible_ = *visible;
                 refreshValues();
             }
         }},
    });
    // This follows replacement of the whole settings object, which a subscription on the old
    // object's advancedMode would miss. bind() reads settings_.get() instead of the argument, so
    // it relies on being called after the new value is in place.
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) { bind(); });
    auto& center = NotificationCenter::defaultCenter();
    switchTab_ = center.addObserver(AppNotifications::switchSettingsTab, [this](const Notification& n) {
        // The pointer form of any_cast gives null for an object of another type, where the value
        // form would throw.
        if (const auto* tab = std::any_cast<SettingsTab>(&n.object))
            selectTab(*tab);
    });
    // The subscription above reports later changes only, so the settings already present are
    // attached by this first call.
    bind();
}

SettingsWindowBridge::~SettingsWindowBridge() = default;

void SettingsWindowBridge::bind()
{
    // Cleared before the null check, so that with no settings object the subscription to the
    // former one does not stay behind.
    advancedSub_ = {};
    if (const auto& settings = settings_.get())
        advancedSub_ = settings->advancedMode.subscribeAfterChange([this](const bool&) { refreshValues(); });
    refreshValues();
}

QString SettingsWindowBridge::selectedTab() const { return tab_ ? rawValue(*tab_) : QString(); }

bool SettingsWindowBridge::hasView(SettingsTab tab)
{
    // Names all nine tabs that have a title key, so none is held back now. A new enumerator can be
    // neither selected nor listed in the sidebar until it is added here.
    return tab == SettingsTab::general || tab == SettingsTab::whitelist || tab == SettingsTab::blacklist || tab == SettingsTab::appRules
        || tab == SettingsTab::about || tab == SettingsTab::advanced || tab == SettingsTab::scenes || tab == SettingsTab::activityHistory
        || tab == SettingsTab::privacy;
}

// No tab skips the hasView() test and clears the selection. Asking for the tab already selected
// returns early, without a refresh.
void SettingsWindowBridge::selectTab(std::optional<SettingsTab> tab)
{
    // A tab without a view yet is never selected: the window stays where it is.
    if (tab == tab_ || (tab && !hasView(*tab)))
        return;
    tab_ = tab;
    refreshValues();
}

bool SettingsWindowBridge::showsAdvanced() const
{
    // A null settings object counts as advanced mode off.
    const auto& settings = settings_.get();
    return settings && settings->advancedMode.get();
}

QVariantList SettingsWindowBridge::sidebarRows()
{
    struct Row {
        const char* group;
        const char* symbol;
        SettingsTab tab;
    };
    // The rows go out in this order with the group key repeated on each, so rows of one group
    // stand together. The advanced row is in the list whatever advancedMode says; that state is
    // published separately as showsAdvanced.
    static constexpr Row rows[] = {
        {"Basic", "gearshape", SettingsTab::general},
        {"Basic", "hand.raised.fill", SettingsTab::privacy},
        {"Basic", "checkmark.shield", SettingsTab::whitelist},
        {"Basic", "xmark.octagon", SettingsTab::blacklist},
        {"History Section", "clock.arrow.circlepath", SettingsTab::activityHistory},
        {"Advanced", "moon.fill", SettingsTab::scenes},
        {"Advanced", "checklist", SettingsTab::appRules},
        {"Advanced", "wrench.and.screwdriver", SettingsTab::advanced},
        {"", "info.circle", SettingsTab::about},
    };
    QVariantList list;
    for (const Row& row : rows) {
        if (!hasView(row.tab))
            continue;
        // The sidebar row of Privacy reads "Privacy"; the detail heading has the full title.
        const QString title = row.tab == SettingsTab::privacy ? QStringLiteral("Privacy") : settingsTabTitleKey(row.tab);
        // The tab entry is the same raw value that selectedTab gives and accepts, so a row's tab
        // can be written straight back to select it.
        list.append(QVariantMap{{QStringLiteral("group"), QString::fromLatin1(row.group)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("symbol"), QString::fromLatin1(row.symbol)},
                                {QStringLiteral("tab"), rawValue(row.tab)}});
    }
    return list;
}

void SettingsWindowBridge::toggleSidebar()
{
    sidebarVisible_ = !sidebarVisible_;
    refreshValues();
}

} // namespace orvo

#include "moc_SettingsWindowBridge.cpp"

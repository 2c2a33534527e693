#pragma once

#include "platform/Observable.h"
#include "presentation/FieldTable.h"
#include "settingswindow/SettingsTabTitle.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace orvo {

class UserSettings;

// The settings window's frame: which tab is shown, whether the sidebar lists the advanced tab
// (it follows advancedMode live), the sidebar's rows, the window title and every text of the views
// by its string-table key. A "SwitchSettingsTab" notification whose object is a SettingsTab
// selects that tab; any other object is ignored.
//
// values: selectedTab (the tab's raw value, "" for none; writable: an unknown raw value, letter
// case counting, or one that is not a string changes nothing, "" clears), tabTitle (the selected
// tab's title key; "" for none), showsAdvanced, sidebarVisible (writable, a Bool only).
// sidebarRows (constant; each {group, title, symbol, tab}: group and title are string-table keys,
// group "" for the last row), toggleSidebar().
class SettingsWindowBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(QVariantList sidebarRows READ sidebarRows CONSTANT)

public:
    // Follows AppState::shared().settings.
    explicit SettingsWindowBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    explicit SettingsWindowBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    ~SettingsWindowBridge() override;

    // The selected tab's raw value, "" for none.
    QString selectedTab() const;
    std::optional<SettingsTab> tab() const { return tab_; }
    void selectTab(std::optional<SettingsTab> tab);
    static QVariantList sidebarRows();
    Q_INVOKABLE void toggleSidebar();
    // Whether the window has a view for the tab; the sidebar lists only those.
    static bool hasView(SettingsTab tab);

private:
    void bind();
    bool showsAdvanced() const;

    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription advancedSub_;
    Subscription switchTab_;
    std::optional<SettingsTab> tab_ = SettingsTab::general;
    bool sidebarVisible_ = true;
};

} // namespace orvo

#pragma once

#include "platform/Observable.h"
#include "settingswindow/SettingsTab.h"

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
// QML: selectedTab (the tab's raw value, "" for none; writable), showsAdvanced, sidebarRows
// (each {group, title, symbol, tab}: group and title are string-table keys, group "" for the last
// row), tabTitle (the selected tab's title key; "" for none), sidebarVisible.
class SettingsWindowBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString tabTitle READ tabTitle NOTIFY selectedTabChanged)
    Q_PROPERTY(bool showsAdvanced READ showsAdvanced NOTIFY showsAdvancedChanged)
    Q_PROPERTY(QVariantList sidebarRows READ sidebarRows CONSTANT)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)

public:
    // Follows AppState::shared().settings.
    explicit SettingsWindowBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    explicit SettingsWindowBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    ~SettingsWindowBridge() override;

    QString selectedTab() const;
    std::optional<SettingsTab> tab() const { return tab_; }
    // An unknown raw value (letter case counts) selects nothing and changes nothing; "" clears.
    void setSelectedTab(const QString& raw);
    void selectTab(std::optional<SettingsTab> tab);
    QString tabTitle() const;
    bool showsAdvanced() const;
    static QVariantList sidebarRows();
    bool sidebarVisible() const { return sidebarVisible_; }
    void setSidebarVisible(bool visible);
    Q_INVOKABLE void toggleSidebar() { setSidebarVisible(!sidebarVisible_); }
    // Whether the window has a view for the tab; the sidebar lists only those.
    static bool hasView(SettingsTab tab);

Q_SIGNALS:
    void selectedTabChanged();
    void showsAdvancedChanged();
    void sidebarVisibleChanged();

private:
    void bind();
    void announceAdvanced();

    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription advancedSub_;
    Subscription switchTab_;
    std::optional<SettingsTab> tab_ = SettingsTab::general;
    bool shownAdvanced_ = false;
    bool sidebarVisible_ = true;
};

} // namespace orvo

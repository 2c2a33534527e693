#pragma once

#include "platform/Observable.h"
#include "presentation/FieldTable.h"
#include "settings/AppConfig.h"
#include "settingswindow/ApplicationListModel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ShortcutRecorder;
class ShortcutRecorderBridge;
class UserSettings;

// The App Rules tab over the live settings: the rules sorted by name (plain, case-sensitive), the
// selected one, and its editor's values (AppRuleFields.h). Every edit stores the whole rule through
// UserSettings::updateConfig, which saves. An edit for a rule that is no longer stored writes
// nothing, so a late write never brings back a rule removed elsewhere; adding for an application
// that already has a rule changes nothing.
//
// QML: rules (ApplicationListModel; rules.bundleIdentifiers are the rules' keys), values: selected
// (the selected rule's key, "" for none; writable, a string only) and the selected rule's fields by
// key plus bundleIdentifier, name, iconSource, strategies (raw values the application supports) and
// has.<capability>, canTestShortcut and access (what the file-manager rule needs of this desktop:
// windowManager, folders), all absent when no stored rule is selected; the constant
// thresholdOptions, guardRows (appGuardRows()), presetOptions and shortcutRecorder (the selected rule's proxy shortcut; a
// ShortcutRecorderBridge), addRule(id, name, preset), removeRule(id), setValue(key, value),
// addCapability(name), removeCapability(name), addFolder(), removeFolder(path), checkAccess(),
// testShortcut().
class AppRulesBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(ApplicationListModel* rules READ rules CONSTANT)
    Q_PROPERTY(QVariantList thresholdOptions READ thresholdOptions CONSTANT)
    Q_PROPERTY(QVariantList guardRows READ guardRows CONSTANT)
    Q_PROPERTY(QVariantList presetOptions READ presetOptions CONSTANT)
    Q_PROPERTY(QObject* shortcutRecorder READ shortcutRecorder CONSTANT)

public:
    // What the editor reaches beyond the settings; tests give their own.
    struct Effects {
        // A folder chooser, answered once with the chosen folder's path ("" when cancelled).
        std::function<void(std::function<void(const QString&)>)> chooseFolder;
        // Whether this desktop lets the window rules close windows at all (an EWMH window manager)
        // and tells which folder a file-manager window shows (FileManager1 on the session bus).
        std::function<std::pair<bool, bool>()> fileManagerAccess;
        // Types a keystroke into an application as the proxy shortcut does; empty where no key
        // can be typed (no X11 session).
        std::function<QCoro::Task<void>(std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId)> sendKeystroke;
        // Whether a keystroke can be typed now; unset: whenever sendKeystroke is set.
        std::function<bool()> canSendKeystroke;
    };

    // Follows AppState::shared().settings, with the desktop's effects.
    explicit AppRulesBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    explicit AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent = nullptr);
    ~AppRulesBridge() override;

    static Effects systemEffects();
    // The settings window's folder chooser (it needs widgets, which this library does not use).
    static void setSystemFolderChooser(std::function<void(std::function<void(const QString&)>)> chooser);

    ApplicationListModel* rules() const { return rules_; }
    static QVariantList thresholdOptions();
    static QVariantList guardRows();
    static QVariantList presetOptions();
    QObject* shortcutRecorder() const;

    Q_INVOKABLE void addRule(const QString& bundleIdentifier, const QString& displayName, const QString& preset);
    Q_INVOKABLE void removeRule(const QString& bundleIdentifier);
    Q_INVOKABLE void addCapability(const QString& capability);
    Q_INVOKABLE void removeCapability(const QString& capability);
    // Window auto-close's kept folders: one chosen through the folder chooser is appended unless
    // the rule lists it already; a removal goes by value.
    Q_INVOKABLE void addFolder();
    Q_INVOKABLE void removeFolder(const QString& path);
    Q_INVOKABLE void checkAccess();
    // Types the selected rule's proxy shortcut into its application, as pressing it would.
    Q_INVOKABLE void testShortcut();

private:
    void select(const QString& key);
    void bind();
    void refresh();
    void refreshRule();
    void declareRuleFields();
    // Applies an edit to the selected stored rule and stores it when the edit changed something.
    template <class Edit>
    void editSelected(Edit&& edit);
    template <class Edit>
    void editRule(const QString& key, Edit&& edit);

    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription configsSub_;
    Subscription iconsSub_;
    ApplicationListModel* rules_;
    Effects effects_;
    std::unique_ptr<ShortcutRecorder> recorder_;
    ShortcutRecorderBridge* recorderBridge_;
    std::pair<bool, bool> access_{true, true};
    QString accessCheckedFor_;
    QString selected_;
    // The selected rule as stored when last read; none when no stored rule is selected.
    std::optional<AppConfig> rule_;
};

} // namespace orvo

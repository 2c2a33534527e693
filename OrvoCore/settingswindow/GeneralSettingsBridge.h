#pragma once

#include "platform/AppLanguage.h"
#include "platform/Observable.h"
#include "presentation/FieldTable.h"
#include "settingswindow/ApplicationListModel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

class UserSettings;

// The General tab over the live settings, driven by the field table (GeneralSettingsFields.h).
//
// This is the shape every view bridge copies: QML binds here, never to UserSettings. Values are
// read from the settings object at hand each time; changes arrive through after-change
// subscriptions, so a re-read sees the new value; when the settings object itself is replaced the
// bridge moves its subscriptions to the new one. A write from the view saves.
//
// QML: values.<key> for every field of the table (a FieldTable; a replacement object that agrees
// with what QML was last told re-evaluates nothing); setValue(key, value); dockExclusions (an
// ApplicationListModel); addDockExclusion(id) and removeDockExclusion(id); the option tables
// (each entry {value, text}: `text` is a string-table key, except a language's own name and the
// idle timeout's entry for the value in use where the list lacks it, already in the interface
// language); idleOptions follows the value in use.
class GeneralSettingsBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(ApplicationListModel* dockExclusions READ dockExclusions CONSTANT)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)
    Q_PROPERTY(QVariantList idleOptions READ idleOptions NOTIFY idleOptionsChanged)
    Q_PROPERTY(QVariantList ramOptions READ ramOptions CONSTANT)
    Q_PROPERTY(QVariantList swapOptions READ swapOptions CONSTANT)
    Q_PROPERTY(QVariantList multiplierOptions READ multiplierOptions CONSTANT)

public:
    // What a change does beyond the settings; each defaults to the real thing.
    struct Effects {
        std::function<void(bool)> applyLaunchAtLogin;
        // The language the next launch starts in.
        std::function<void(AppLanguage)> storePreferredLanguage;
        std::function<void()> restart;
    };

    // Follows AppState::shared().settings.
    explicit GeneralSettingsBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    GeneralSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent = nullptr);
    ~GeneralSettingsBridge() override;

    ApplicationListModel* dockExclusions() const { return dockExclusions_; }
    Q_INVOKABLE void addDockExclusion(const QString& bundleIdentifier);
    Q_INVOKABLE void removeDockExclusion(const QString& bundleIdentifier);
    Q_INVOKABLE void restartNow();

    // The idle timeout's choices, with the value in use among them.
    QVariantList idleOptions() const { return idleOptions_; }

    static QVariantList languageOptions();
    // The idle timeout's fixed choices, with an entry for `inUse` in its place by length when none
    // has it (a value set by the settings file, a command, sync or a scene).
    static QVariantList idleOptions(double inUse);
    // A timeout as the choices write it, in the largest unit that holds it whole ("15 Seconds",
    // "45 Minutes", "2 Hours"), in the interface language.
    static QString timeoutText(double seconds);
    static QVariantList ramOptions();
    static QVariantList swapOptions();
    static QVariantList multiplierOptions();

Q_SIGNALS:
    // The language changed: the view offers to restart (it takes effect at the next launch).
    void restartOffered();
    void idleOptionsChanged();

private:
    void bind();
    void announceChanges();
    void write(const QString& key, const QVariant& value);
    void refreshIdleOptions();

    Published<std::shared_ptr<UserSettings>>& settings_;
    Effects effects_;
    Subscription settingsReplaced_;
    std::vector<Subscription> fieldSubs_;
    Subscription exclusionsSub_;
    Subscription iconsSub_;
    ApplicationListModel* dockExclusions_;
    QVariantList idleOptions_;
};

} // namespace orvo

#pragma once

#include "platform/Observable.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

namespace orvo {

class UserSettings;

// What the General settings view shows of the live settings, as QML properties.
//
// This is the shape every view bridge copies: QML binds here, never to UserSettings. Values are read
// from the settings object at hand each time, changes arrive through after-change subscriptions
// (so a QML re-read in the NOTIFY handler sees the new value), and when the settings object itself
// is replaced the bridge moves its subscriptions to the new one.
class GeneralSettingsBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double quitTimeout READ quitTimeout WRITE setQuitTimeout NOTIFY quitTimeoutChanged)
    Q_PROPERTY(bool enableAutoQuit READ enableAutoQuit WRITE setEnableAutoQuit NOTIFY enableAutoQuitChanged)
    // The language's code ("system", "en", "de", ...).
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY appLanguageChanged)
    // Every language as {value: code, text: its own name}, in menu order.
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)

public:
    // Follows AppState::shared().settings.
    explicit GeneralSettingsBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    explicit GeneralSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    ~GeneralSettingsBridge() override;

    double quitTimeout() const;
    void setQuitTimeout(double seconds);
    bool enableAutoQuit() const;
    void setEnableAutoQuit(bool enabled);
    QString appLanguage() const;
    void setAppLanguage(const QString& code);
    static QVariantList languageOptions();

Q_SIGNALS:
    void quitTimeoutChanged();
    void enableAutoQuitChanged();
    void appLanguageChanged();

private:
    void bind();
    void announceChanges();

    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription quitTimeoutSub_;
    Subscription enableAutoQuitSub_;
    Subscription appLanguageSub_;
    // What QML was last told, so a write of the same value, or a replacement object that agrees,
    // does not make bindings re-evaluate.
    double shownQuitTimeout_ = 0;
    bool shownEnableAutoQuit_ = false;
    QString shownAppLanguage_;
};

} // namespace orvo

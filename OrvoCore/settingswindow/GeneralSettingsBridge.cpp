#include "settingswindow/GeneralSettingsBridge.h"

#include "appcore/AppState.h"
#include "platform/AppLanguage.h"
#include "settings/UserSettings.h"

#include <QVariantMap>

namespace orvo {

namespace {

// None of the fields this bridge writes saves in its own effect, so the bridge saves. An unchanged
// value is not written: a control echoing its bound value back must not cost a save. The settings
// are held for the write, in case a listener replaces them meanwhile.
template <typename T>
void writeAndSave(std::shared_ptr<UserSettings> settings, Published<T> UserSettings::*field, const T& value)
{
    if (!settings || ((*settings).*field).get() == value)
        return;
    ((*settings).*field).set(value);
    settings->save();
}

} // namespace

GeneralSettingsBridge::GeneralSettingsBridge(QObject* parent) : GeneralSettingsBridge(AppState::shared().settings, parent) {}

GeneralSettingsBridge::GeneralSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent)
    : QObject(parent), settings_(settings)
{
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        announceChanges();
    });
    bind();
    shownQuitTimeout_ = quitTimeout();
    shownEnableAutoQuit_ = enableAutoQuit();
    shownAppLanguage_ = appLanguage();
}

GeneralSettingsBridge::~GeneralSettingsBridge() = default;

void GeneralSettingsBridge::bind()
{
    // Assigning drops the old object's subscriptions, so a replaced object can no longer reach the view.
    quitTimeoutSub_ = {};
    enableAutoQuitSub_ = {};
    appLanguageSub_ = {};
    const auto& settings = settings_.get();
    if (!settings)
        return;
    quitTimeoutSub_ = settings->quitTimeout.subscribeAfterChange([this](const double&) { announceChanges(); });
    enableAutoQuitSub_ = settings->enableAutoQuit.subscribeAfterChange([this](const bool&) { announceChanges(); });
    appLanguageSub_ = settings->appLanguage.subscribeAfterChange([this](const AppLanguage&) { announceChanges(); });
}

// Fields are written even when the value stays the same (and a new settings object may agree with
// the old one), so each property is compared with what QML last saw before it is told.
void GeneralSettingsBridge::announceChanges()
{
    if (const double now = quitTimeout(); now != shownQuitTimeout_) {
        shownQuitTimeout_ = now;
        Q_EMIT quitTimeoutChanged();
    }
    if (const bool now = enableAutoQuit(); now != shownEnableAutoQuit_) {
        shownEnableAutoQuit_ = now;
        Q_EMIT enableAutoQuitChanged();
    }
    if (const QString now = appLanguage(); now != shownAppLanguage_) {
        shownAppLanguage_ = now;
        Q_EMIT appLanguageChanged();
    }
}

// Without a settings object (before the application has loaded one) the view shows zero values and
// writes go nowhere.

double GeneralSettingsBridge::quitTimeout() const
{
    const auto& settings = settings_.get();
    return settings ? settings->quitTimeout.get() : 0.0;
}

bool GeneralSettingsBridge::enableAutoQuit() const
{
    const auto& settings = settings_.get();
    return settings ? settings->enableAutoQuit.get() : false;
}

QString GeneralSettingsBridge::appLanguage() const
{
    const auto& settings = settings_.get();
    return settings ? rawValue(settings->appLanguage.get()) : QString();
}

void GeneralSettingsBridge::setQuitTimeout(double seconds) { writeAndSave(settings_.get(), &UserSettings::quitTimeout, seconds); }

void GeneralSettingsBridge::setEnableAutoQuit(bool enabled) { writeAndSave(settings_.get(), &UserSettings::enableAutoQuit, enabled); }

void GeneralSettingsBridge::setAppLanguage(const QString& code)
{
    if (const auto language = fromRawValue<AppLanguage>(code))
        writeAndSave(settings_.get(), &UserSettings::appLanguage, *language);
}

QVariantList GeneralSettingsBridge::languageOptions()
{
    QVariantList options;
    for (const AppLanguage language : allCases<AppLanguage>())
        options.append(QVariantMap{{QStringLiteral("value"), rawValue(language)}, {QStringLiteral("text"), label(language)}});
    return options;
}

} // namespace orvo

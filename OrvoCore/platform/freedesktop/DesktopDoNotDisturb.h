#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDBusMessage;

namespace orvo {

// Whether the desktop holds notifications back ("do not disturb"), as far as it says so. It stands
// in for the system's Focus: on, off, or unknown where the desktop exposes no such state.
class DesktopDoNotDisturb {
public:
    enum class State { off, on, unknown };

    // Each question waits this long at most; a silent source counts as unknown.
    static constexpr double kReplyTimeout = 2.0;

    // Asks, in this order: the notification server's "Inhibited" property
    // (org.freedesktop.Notifications), dunst's "paused"; then the settings of the running desktop
    // (XDG_CURRENT_DESKTOP): GNOME's show-banners, Cinnamon's display-notifications, MATE's
    // do-not-disturb (through gsettings), Xfce's xfce4-notifyd /do-not-disturb (through xfconf).
    // The first source that answers decides.
    static QCoro::Task<State> read(QDBusConnection bus, QStringList currentDesktops);
    static QCoro::Task<State> read();

    // The desktops named by XDG_CURRENT_DESKTOP, in its order.
    static QStringList currentDesktops();

    // Calls `changed` whenever what read() answers may have changed: the notification server comes
    // or goes or announces a new "Inhibited" or "paused", or the running desktop's own setting
    // changes (dconf for GNOME, Cinnamon and MATE; xfconf for Xfce). Every source read() asks
    // announces its changes, so nothing needs to be read on a clock. Lasts as long as the handle.
    static std::shared_ptr<QObject> watch(QDBusConnection bus, QStringList currentDesktops, std::function<void()> changed);
};

// The subscriptions behind DesktopDoNotDisturb::watch. A signal only prompts a new read(): what
// it carries is never taken as the state.
class DoNotDisturbWatch : public QObject {
    Q_OBJECT
public:
    DoNotDisturbWatch(QDBusConnection bus, const QStringList& desktops, std::function<void()> changed);

private Q_SLOTS:
    void onServerProperties(const QDBusMessage& message);
    void onXfconfProperty(const QDBusMessage& message);
    void onDconfNotify(const QDBusMessage& message);

private:
    std::function<void()> changed_;
    // The dconf folders of the desktop's setting, each ending in '/'.
    QStringList dconfFolders_;
};

} // namespace orvo

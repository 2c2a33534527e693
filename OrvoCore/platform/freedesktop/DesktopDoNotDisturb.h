#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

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
};

} // namespace orvo

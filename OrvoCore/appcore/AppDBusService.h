#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/Scheduler.h"
#include "platform/freedesktop/OwnUserCallers.h"

namespace orvo {

class URLCommandHandler;

// Orvo on the session bus, in place of the system's intents and Focus filter: the scene query, the
// Focus filter, the quit-all and proxy-trigger intents, and URLs forwarded by a second `orvo`.
// Only callers of our own user are served; URL commands also need External Control.
class AppDBusService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brumix.Orvo")

public:
    explicit AppDBusService(URLCommandHandler& urlCommands, QObject* parent = nullptr);
    ~AppDBusService() override;

    // Exports the object and takes the well-known name, or waits in line for it while another
    // connection holds it (the bus hands it over when that one lets go). False (logged) when the
    // bus is not there or refuses.
    bool registerOn(QDBusConnection connection);
    // Until the services run (onboarding or the settings import still open), commands that need
    // them are refused with a reason the sender prints; a second `orvo` brings onboarding forward.
    void setServicesRunning(bool running) { servicesRunning_ = running; }

public Q_SLOTS:
    // A URL of our scheme, run like one opened on the desktop.
    void OpenURL(const QString& url);
    // Shows the popover (a second `orvo` started without a URL asks for it).
    void ShowPopover();
    // Asks for the quit of every idle application; answers the dialog text.
    QString QuitAll();
    // Sends the application's proxy shortcut; answers the dialog text once done.
    QString ProxyTrigger(const QString& bundleId);
    // The diagnostics report the user may attach to feedback.
    QString DiagnosticSummary();
    // Every stored scene: id, name, title, icon (the symbol shown), colorName.
    QList<QVariantMap> ListScenes();
    // The stored scenes with these identifiers, in stored order.
    QList<QVariantMap> FindScenes(const QStringList& ids);
    // Runs the Focus filter with this scene, or with none for an empty id (the Focus ended).
    void SetFocusScene(const QString& sceneId);

public:
    // Calls since the heap was last handed back after a burst of them, at which the hand-back is
    // worth its walk of the heap; and how long the calls must have stopped for.
    static constexpr int callsWorthGivingBack = 256;
    static constexpr double burstQuietSeconds = 2;

private:
    bool refuseOtherUsers();
    // Counts a call; once a burst of them has ended, the pages the allocator kept for their
    // messages and answers are handed back.
    void noteCall();
    void armGiveBack(double seconds);
    // True (and the caller told why) while the services do not run yet.
    bool refuseBeforeServices();

    URLCommandHandler& urlCommands_;
    QDBusConnection connection_;
    bool registered_ = false;
    bool servicesRunning_ = false;
    OwnUserCallers callers_;
    int callsSinceGiveBack_ = 0;
    double lastCallAt_ = 0;
    ScheduledWork giveBack_;
};

} // namespace orvo

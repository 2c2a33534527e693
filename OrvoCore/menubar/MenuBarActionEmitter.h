#pragma once

#include "presentation/OrvoPresentationActionSink.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace orvo {

// The shell's footer as QML calls it: each invokable turns one click into an OrvoMenuBarAction and
// hands it to the sink at once. QML: `actions.openSettings()`, `actions.setHiddenApps(!showHiddenApps)`.
class MenuBarActionEmitter final : public QObject {
    Q_OBJECT
public:
    explicit MenuBarActionEmitter(std::shared_ptr<OrvoPresentationActionSink> sink, QObject* parent = nullptr);

    Q_INVOKABLE void setHiddenApps(bool show);
    Q_INVOKABLE void setBackgroundApps(bool show);
    Q_INVOKABLE void quitApplication(const QString& bundleIdentifier);
    Q_INVOKABLE void quitSelected(const QStringList& bundleIdentifiers);
    Q_INVOKABLE void openSettings();
    // A window of vocabulary/ShellWindow.h by its id ("maintenance"); any other id sends nothing.
    Q_INVOKABLE void openWindow(const QString& id);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void terminate();

    const std::shared_ptr<OrvoPresentationActionSink>& sink() const { return sink_; }

private:
    void send(OrvoMenuBarAction action);
    std::shared_ptr<OrvoPresentationActionSink> sink_;
};

} // namespace orvo

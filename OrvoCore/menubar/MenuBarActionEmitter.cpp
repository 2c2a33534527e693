#include "menubar/MenuBarActionEmitter.h"

namespace orvo {

MenuBarActionEmitter::MenuBarActionEmitter(std::shared_ptr<OrvoPresentationActionSink> sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink))
{
}

void MenuBarActionEmitter::send(OrvoMenuBarAction action)
{
    if (sink_)
        sink_->send(OrvoPresentationAction::menu(std::move(action)));
}

void MenuBarActionEmitter::setHiddenApps(bool show) { send(OrvoMenuBarAction::setHiddenApps(show)); }
void MenuBarActionEmitter::setBackgroundApps(bool show) { send(OrvoMenuBarAction::setBackgroundApps(show)); }
void MenuBarActionEmitter::quitApplication(const QString& id) { send(OrvoMenuBarAction::quitApplication(id)); }
void MenuBarActionEmitter::quitSelected(const QStringList& ids) { send(OrvoMenuBarAction::quitSelected(ids)); }
void MenuBarActionEmitter::openSettings() { send(OrvoMenuBarAction::openSettings()); }
void MenuBarActionEmitter::openAbout() { send(OrvoMenuBarAction::openAbout()); }
void MenuBarActionEmitter::openOnboarding() { send(OrvoMenuBarAction::openOnboarding()); }
void MenuBarActionEmitter::openMaintenance() { send(OrvoMenuBarAction::openMaintenance()); }
void MenuBarActionEmitter::checkForUpdates() { send(OrvoMenuBarAction::checkForUpdates()); }
void MenuBarActionEmitter::terminate() { send(OrvoMenuBarAction::terminate()); }

} // namespace orvo

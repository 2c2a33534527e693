/*
 * Puts every shell command on one path: an invokable builds its OrvoMenuBarAction, and send()
 * wraps it as a menu presentation action for the sink. The sink is the only state, so calls do not
 * depend on each other or on an order.
 */
#include "menubar/MenuBarActionEmitter.h"

namespace orvo {

MenuBarActionEmitter::MenuBarActionEmitter(std::shared_ptr<OrvoPresentationActionSink> sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink))
{
}

void MenuBarActionEmitter::send(OrvoMenuBarAction action)
{
    // Without a sink the action is dropped, not kept for later.
    if (sink_)
        sink_->send(OrvoPresentationAction::menu(std::move(action)));
}

void MenuBarActionEmitter::setHiddenApps(bool show) { send(OrvoMenuBarAction::setHiddenApps(show)); }
void MenuBarActionEmitter::setBackgroundApps(bool show) { send(OrvoMenuBarAction::setBackgroundApps(show)); }
void MenuBarActionEmitter::quitApplication(const QString& id) { send(OrvoMenuBarAction::quitApplication(id)); }
void MenuBarActionEmitter::quitSelected(const QStringList& ids) { send(OrvoMenuBarAction::quitSelected(ids)); }
void MenuBarActionEmitter::openSettings() { send(OrvoMenuBarAction::openWindow(ShellWindow::settings)); }
void MenuBarActionEmitter::openWindow(const QString& id)
{
    // The id is resolved before anything is built, so an unknown one ends here.
    if (const auto window = shellWindowNamed(id))
        send(OrvoMenuBarAction::openWindow(*window));
}
void MenuBarActionEmitter::checkForUpdates() { send(OrvoMenuBarAction::checkForUpdates()); }
void MenuBarActionEmitter::terminate() { send(OrvoMenuBarAction::terminate()); }

} // namespace orvo

#include "moc_MenuBarActionEmitter.cpp"

#pragma once

#include "vocabulary/ShellWindow.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace orvo {

// Every intent of the popover's shell and footer, as a plain value. Equal when the case and every
// payload are equal (a list in another order is another action).
struct OrvoMenuBarAction {
    struct SetHiddenApps { bool show; bool operator==(const SetHiddenApps&) const = default; };
    struct SetBackgroundApps { bool show; bool operator==(const SetBackgroundApps&) const = default; };
    struct QuitApplication { QString bundleIdentifier; bool operator==(const QuitApplication&) const = default; };
    struct QuitSelected { QStringList bundleIdentifiers; bool operator==(const QuitSelected&) const = default; };
    // A window of vocabulary/ShellWindow.h (the gear's is the settings window).
    struct OpenWindow { ShellWindow window; bool operator==(const OpenWindow&) const = default; };
    struct CheckForUpdates { bool operator==(const CheckForUpdates&) const = default; };
    struct Terminate { bool operator==(const Terminate&) const = default; };

    using Value = std::variant<SetHiddenApps, SetBackgroundApps, QuitApplication, QuitSelected, OpenWindow, CheckForUpdates, Terminate>;
    Value value;

    static OrvoMenuBarAction setHiddenApps(bool show) { return {SetHiddenApps{show}}; }
    static OrvoMenuBarAction setBackgroundApps(bool show) { return {SetBackgroundApps{show}}; }
    static OrvoMenuBarAction quitApplication(QString id) { return {QuitApplication{std::move(id)}}; }
    static OrvoMenuBarAction quitSelected(QStringList ids) { return {QuitSelected{std::move(ids)}}; }
    static OrvoMenuBarAction openWindow(ShellWindow window) { return {OpenWindow{window}}; }
    static OrvoMenuBarAction checkForUpdates() { return {CheckForUpdates{}}; }
    static OrvoMenuBarAction terminate() { return {Terminate{}}; }

    bool operator==(const OrvoMenuBarAction&) const = default;
};

} // namespace orvo

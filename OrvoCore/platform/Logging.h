/*
 * Declares one accessor per component for its Qt logging category, so that messages from different
 * parts of the program can be filtered apart. Each returns a reference to the category object,
 * which is the shape Qt's category macros expect: pass the function's name without parentheses, as
 * in qCWarning(orvo::log::cloudSync), and the macro makes the call itself.
 */
#pragma once

#include <QLoggingCategory>

// One category per component, named "com.brumix.Orvo.<Category>". Outside text (names, paths) is
// passed as an argument, never as the format.
namespace orvo::log {
// A new category needs a definition besides its declaration here, or the first use fails to link.
const QLoggingCategory& userSettings();
const QLoggingCategory& settingsBackup();
const QLoggingCategory& cloudSync();
const QLoggingCategory& cloudSettingsMigrator();
const QLoggingCategory& sceneSync();
const QLoggingCategory& appState();
const QLoggingCategory& ruleUpdate();
const QLoggingCategory& processMonitor();
const QLoggingCategory& notifications();
const QLoggingCategory& smartGuard();
const QLoggingCategory& idleTime();
const QLoggingCategory& sessionMonitor();
const QLoggingCategory& powerSource();
const QLoggingCategory& workspace();
const QLoggingCategory& desktopEntry();
const QLoggingCategory& appIconLoader();
const QLoggingCategory& tipsManager();
const QLoggingCategory& sound();
const QLoggingCategory& autoQuit();
const QLoggingCategory& mediaRemote();
const QLoggingCategory& videoAssertion();
const QLoggingCategory& cameraMonitor();
const QLoggingCategory& audioServer();
const QLoggingCategory& micMonitor();
const QLoggingCategory& diskIOFallback();
const QLoggingCategory& networkIO();
const QLoggingCategory& mediaSignal();
const QLoggingCategory& audioOutputAttribution();
const QLoggingCategory& smartSuggestions();
const QLoggingCategory& instantTask();
const QLoggingCategory& ui();
const QLoggingCategory& urlCommands();
const QLoggingCategory& updater();
} // namespace orvo::log

#pragma once

#include <QLoggingCategory>

// One category per component, named "com.brumix.Orvo.<Category>". Outside text (names, paths) is
// passed as an argument, never as the format.
namespace orvo::log {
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
// The program's own lines (start, end, the answers of its notifications).
const QLoggingCategory& shell();

// The form of every line written to standard error: its level ("debug", "info", "warning",
// "error", "fatal") and its category before the text. For the journal each line starts with its
// syslog priority ("<3>" for an error), which the journal keeps as the entry's priority, so that
// `journalctl -p` filters them.
QString messagePattern(bool toJournal);
// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode).
bool standardErrorIsJournal();
// Sets the pattern for this process (QT_MESSAGE_PATTERN, when set, still wins).
void installMessagePattern();
} // namespace orvo::log

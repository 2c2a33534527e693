#pragma once

#include <QString>

// How log lines are written to standard error.
namespace orvo::log {
// The form of every line: its level ("debug", "info", "warning", "error", "fatal") and its
// category before the text. For the journal each line starts with its syslog priority ("<3>" for
// an error), which the journal keeps as the entry's priority, so that `journalctl -p` filters them.
QString messagePattern(bool toJournal);
// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode).
bool standardErrorIsJournal();
// Sets the pattern for this process (QT_MESSAGE_PATTERN, when set, still wins).
void installMessagePattern();
} // namespace orvo::log

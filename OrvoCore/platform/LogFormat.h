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

// A second orvo hands its request to the running one and prints only the answer: until this
// process knows which it is, its log lines are held back (errors that end it go out at once, with
// everything held before them).
void holdLinesUntilDecided();
// This process is the one that runs: the held lines are written, in order, and lines go out as they
// come from now on.
void writeHeldLines();
// This process has handed its request over: the held lines are dropped, and from now on only
// warnings and errors are written.
void dropHeldLines();
// Until one of those is called, at most this many lines are held; the next one writes them all.
inline constexpr int kMostHeldLines = 2000;
} // namespace orvo::log

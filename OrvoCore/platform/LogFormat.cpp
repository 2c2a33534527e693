/*
 * Builds the text form of log lines and holds lines back until the process knows whether it keeps
 * running. holdLinesUntilDecided puts a handler in front of the previous one; writeHeldLines or
 * dropHeldLines then ends the holding, and the first of them to be called decides. All threads
 * share one LineHold, whose mutex guards the mode and the queue.
 */
#include "platform/LogFormat.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace orvo::log {
QString messagePattern(bool toJournal)
{
    const QString level = QStringLiteral("%{if-debug}debug%{endif}%{if-info}info%{endif}%{if-warning}warning%{endif}"
                                         "%{if-critical}error%{endif}%{if-fatal}fatal%{endif}");
    const QString line = level + QStringLiteral(" %{category}: %{message}");
    if (!toJournal)
        return line;
    return QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}%{if-critical}<3>%{endif}"
                          "%{if-fatal}<2>%{endif}")
        + line;
}

bool standardErrorIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // An unset variable gives -1 and a missing device gives 0; neither can be compared.
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status {};
    // The variable is inherited, so a child whose standard error was redirected still sees it;
    // only a match with descriptor 2 itself counts. "8:1234" needs device 8 and inode 1234.
    return deviceOk && inodeOk && ::fstat(2, &status) == 0 && qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

void installMessagePattern() { qSetMessagePattern(messagePattern(standardErrorIsJournal())); }

namespace {

// Owns copies, because a QMessageLogContext only points at its strings and these may be gone when
// the line is written.
struct HeldLine {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString message;
};

// Goes from off to holding, then to writing or quiet, and never back.
enum class Mode { off, holding, writing, quiet };

// The process's one log hand-off; every thread logs through it.
struct LineHold {
    std::mutex mutex;
    Mode mode = Mode::off;
    std::vector<HeldLine> held;
    QtMessageHandler next = nullptr;
};

LineHold& hold()
{
    // Never destroyed: threads may log while the statics go.
    static auto* instance = new LineHold;
    return *instance;
}

// Null stays null, so that writeHeldLocked can hand on a null pointer again.
QByteArray copyOf(const char* text) { return text ? QByteArray(text) : QByteArray(); }

// Called with the mutex held: the lines keep their order against those logged meanwhile.
void writeHeldLocked(LineHold& h)
{
    for (const HeldLine& line : h.held) {
        const QMessageLogContext context(line.file.isNull() ? nullptr : line.file.constData(), line.line,
                                         line.function.isNull() ? nullptr : line.function.constData(),
                                         line.category.isNull() ? nullptr : line.category.constData());
        h.next(line.type, context, line.message);
    }
    h.held.clear();
    h.held.shrink_to_fit();
}

void heldLineHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LineHold& h = hold();
    std::unique_lock lock(h.mutex);
    if (h.mode == Mode::holding) {
        // With 2000 lines held, the next one fails this test: the queue is written first, then
        // that line.
        if (type != QtFatalMsg && h.held.size() < std::size_t(kMostHeldLines)) {
            h.held.push_back({type, copyOf(context.file), context.line, copyOf(context.function), copyOf(context.category), message});
            return;
        }
        writeHeldLocked(h);
        h.mode = Mode::writing;
    }
    // Copied under the lock, so that the next handler runs without it and threads don't wait for
    // each other's output.
    const Mode mode = h.mode;
    lock.unlock();
    if (mode == Mode::quiet && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    h.next(type, context, message);
}

} // namespace

void holdLinesUntilDecided()
{
    LineHold& h = hold();
    std::lock_guard lock(h.mutex);
    if (h.mode != Mode::off)
        return;
    h.mode = Mode::holding;
    // Installed with the mutex held: a thread that logs at once waits in the handler until next is
    // set.
    h.next = qInstallMessageHandler(heldLineHandler);
}

void writeHeldLines()
{
    LineHold& h = hold();
    std::lock_guard lock(h.mutex);
    if (h.mode != Mode::holding)
        return;
    writeHeldLocked(h);
    h.mode = Mode::writing;
}

void dropHeldLines()
{
    LineHold& h = hold();
    std::lock_guard lock(h.mutex);
    if (h.mode != Mode::holding)
        return;
    h.held.clear();
    h.held.shrink_to_fit();
    h.mode = Mode::quiet;
}
} // namespace orvo::log

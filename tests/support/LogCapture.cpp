/*
 * Routes Qt's log messages into one static store through a message handler, which is a plain
 * function and so has no instance to write to. All LogCapture objects read that store, and
 * constructing one empties it.
 */
#include "support/LogCapture.h"

namespace orvo::test {

namespace {
std::vector<CapturedLog>& store()
{
    static std::vector<CapturedLog> entries;
    return entries;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt may pass a null category, which is stored as an empty string.
    store().push_back({type, QString::fromUtf8(context.category ? context.category : ""), message});
}
} // namespace

LogCapture::LogCapture()
{
    store().clear();
    previous_ = qInstallMessageHandler(handler);
}

// Nested captures must end in reverse order, or the wrong handler stays installed.
LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

const std::vector<CapturedLog>& LogCapture::entries() const { return store(); }

QStringList LogCapture::messages(const QString& categorySuffix) const
{
    QStringList out;
    for (const auto& e : store())
        if (categorySuffix.isEmpty() || e.category.endsWith(categorySuffix))
            out << e.message;
    return out;
}

bool LogCapture::contains(const QString& text) const
{
    for (const auto& e : store())
        if (e.message.contains(text))
            return true;
    return false;
}

void LogCapture::clear() { store().clear(); }

} // namespace orvo::test

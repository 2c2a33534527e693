#include "platform/LogFormat.h"

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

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
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status {};
    return deviceOk && inodeOk && ::fstat(2, &status) == 0 && qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

void installMessagePattern() { qSetMessagePattern(messagePattern(standardErrorIsJournal())); }
} // namespace orvo::log

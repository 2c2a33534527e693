/*
 * Makes and takes apart the names of backup files and reads their bytes. The name is the only
 * place where the reason is kept, and it also carries a time that can stand in when the file
 * system has no birth time. Writing and parsing therefore share one underscore-separated layout,
 * and a change to fileName() has to be followed in reason() and nameTimestamp().
 */
#include "portability/SettingsBackupFile.h"

#include "platform/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvo {

QString SettingsBackupFile::fileName(const BackupCalendar& calendar, Date date, const QString& shortID, const QString& reason)
{
    return QLatin1String(namePrefix) + calendar.fileTimestamp(date) + QLatin1Char('_') + shortID + QLatin1Char('_')
        + QString(reason).replace(QLatin1Char('/'), QLatin1Char('-')) + QLatin1Char('.') + QLatin1String(nameExtension);
}

QString SettingsBackupFile::newShortID()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper().left(8);
}

bool SettingsBackupFile::isBackupFileName(const QString& name)
{
    // The suffix is what follows the last dot and is compared with its case, so a name ending in
    // ".JSON" or ".json.tmp" is no backup.
    return name.startsWith(QLatin1String(namePrefix)) && QFileInfo(name).suffix() == QLatin1String(nameExtension);
}

QString SettingsBackupFile::reason(const QString& fileName)
{
    // A full name has at least 7 parts: two from the prefix, then date, time, milliseconds and
    // short ID, so the reason starts at index 6. With 5 or 6 parts it is taken from index 4, right
    // after the time. Joining the rest again keeps underscores inside a reason.
    const QStringList parts = fileName.split(QLatin1Char('_'));
    qsizetype first;
    if (parts.size() >= 7)
        first = 6;
    else if (parts.size() >= 5)
        first = 4;
    else
        return QStringLiteral("Manual");
    return parts.mid(first).join(QLatin1Char('_')).remove(QStringLiteral(".json"));
}

std::optional<Date> SettingsBackupFile::nameTimestamp(const QString& fileName, const BackupCalendar& calendar)
{
    if (!fileName.startsWith(QLatin1String(namePrefix)))
        return std::nullopt;
    const QStringList parts = fileName.mid(qsizetype(qstrlen(namePrefix))).split(QLatin1Char('_'));
    if (parts.size() < 2)
        return std::nullopt;
    // A name may end with the time, in which case the extension is still attached to this part.
    QString time = parts[1];
    time.remove(QStringLiteral(".json"));
    QString milliseconds = QStringLiteral("000");
    if (parts.size() >= 3 && parts[2].size() == 3)
        milliseconds = QString(parts[2]).remove(QStringLiteral(".json"));
    if (auto date = calendar.parseFileTimestamp(parts[0], time, milliseconds))
        return date;
    // The three-character part may have been something other than milliseconds, so the date and
    // time get a second try without it.
    return calendar.parseFileTimestamp(parts[0], time, QStringLiteral("000"));
}

std::optional<Date> SettingsBackupFile::fileSystemCreationDate(const QString& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &info) != 0)
        return std::nullopt;
    // The call can succeed without a birth time; only the returned mask tells whether the field
    // was filled in.
    if (!(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return Date::fromUnixSeconds(double(info.stx_btime.tv_sec) + double(info.stx_btime.tv_nsec) / 1e9);
}

std::optional<QByteArray> SettingsBackupFile::read(const QString& path, QString* errorString)
{
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (errorString)
            *errorString = why;
        return std::nullopt;
    };
    // Only regular files, not through a link: a FIFO or device would block or never end.
    PrivateFileRead file = readPrivateFile(path, maximumSize);
    switch (file.status) {
    case PrivateFileRead::Status::ok:
        return std::move(file.bytes);
    case PrivateFileRead::Status::tooLarge:
        return fail(QStringLiteral("file too large: ") + path);
    case PrivateFileRead::Status::symlink:
    case PrivateFileRead::Status::directory:
    case PrivateFileRead::Status::notRegular:
        return fail(QStringLiteral("not a regular file: ") + path);
    case PrivateFileRead::Status::missing:
    case PrivateFileRead::Status::failed:
        break;
    }
    // For a missing file or a failed read, the reader's own error text is passed on.
    return fail(file.error);
}

} // namespace orvo

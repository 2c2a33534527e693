/*
 * Looks for a module beside the program, then at its install place, and returns the first that
 * loads and resolves the entry point, else the reasons all failed.
 */
#include "platform/ProgramModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace orvo {

ProgramModule ProgramModule::load(const QString& fileName, const QString& installedPath, const char* entryPoint)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    QStringList tried;
    for (const QString& place : {programDir.filePath(fileName), QDir::cleanPath(programDir.filePath(installedPath))}) {
        if (!QFileInfo::exists(place)) {
            tried << place + QStringLiteral(": not found");
            continue;
        }
        // Destroying a QLibrary does not unload the module, so the entry address stays valid after
        // this local object goes.
        QLibrary library(place);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (auto* entry = reinterpret_cast<void*>(library.resolve(entryPoint)))
            return {entry, place, {}};
        tried << place + QStringLiteral(": ") + library.errorString();
    }
    return {nullptr, {}, tried.join(QStringLiteral("; "))};
}

} // namespace orvo

#include "InterfaceModule.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace orvo {

namespace {

InterfaceWindows* loadedWindows = nullptr;

QStringList modulePlaces()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    return {programDir.filePath(QStringLiteral(ORVO_INTERFACE_MODULE_FILE)),
            QDir::cleanPath(programDir.filePath(QStringLiteral(ORVO_INTERFACE_MODULE_INSTALLED)))};
}

} // namespace

InterfaceWindows* loadedInterfaceWindows() { return loadedWindows; }

InterfaceWindows& interfaceWindows()
{
    if (loadedWindows)
        return *loadedWindows;
    QStringList tried;
    for (const QString& place : modulePlaces()) {
        if (!QFileInfo::exists(place)) {
            tried << place + QStringLiteral(": not found");
            continue;
        }
        // Never unloaded (the windows it made live until the program ends); every symbol is bound
        // now, so a module that does not fit this program fails here and not in the middle of a show.
        QLibrary library(place);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = InterfaceWindows* (*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve(InterfaceWindows::entryPoint));
        if (!entry) {
            tried << place + QStringLiteral(": ") + library.errorString();
            continue;
        }
        loadedWindows = entry();
        if (loadedWindows) {
            qCInfo(log::ui(), "interface module loaded: %s", qUtf8Printable(place));
            return *loadedWindows;
        }
        tried << place + QStringLiteral(": its entry gave no windows");
    }
    qFatal("Orvo: cannot load its interface module (%s)", qUtf8Printable(tried.join(QStringLiteral("; "))));
}

} // namespace orvo

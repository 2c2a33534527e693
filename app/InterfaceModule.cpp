/*
 * Loads the interface module on demand, calls its entry once and caches the windows pointer that
 * both accessors share.
 */
#include "InterfaceModule.h"

#include "platform/Logging.h"
#include "platform/ProgramModule.h"

namespace orvo {

namespace {
// Points at a static inside the module, so nothing here deletes it.
InterfaceWindows* loadedWindows = nullptr;
} // namespace

InterfaceWindows* loadedInterfaceWindows() { return loadedWindows; }

InterfaceWindows& interfaceWindows()
{
    if (loadedWindows)
        return *loadedWindows;
    const ProgramModule module = ProgramModule::load(QStringLiteral(ORVO_INTERFACE_MODULE_FILE), QStringLiteral(ORVO_INTERFACE_MODULE_INSTALLED),
                                                     InterfaceWindows::entryPoint);
    if (!module.entry)
        qFatal("Orvo: cannot load its interface module (%s)", qUtf8Printable(module.error));
    using Entry = InterfaceWindows* (*)();
    // The cast must match the entry's real signature; the compiler cannot check it.
    loadedWindows = reinterpret_cast<Entry>(module.entry)();
    // qFatal does not return, so the dereference below never meets null.
    if (!loadedWindows)
        qFatal("Orvo: cannot load its interface module (%s: its entry gave no windows)", qUtf8Printable(module.place));
    qCInfo(log::ui(), "interface module loaded: %s", qUtf8Printable(module.place));
    return *loadedWindows;
}

} // namespace orvo

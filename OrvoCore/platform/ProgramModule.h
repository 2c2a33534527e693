#pragma once

#include <QString>

namespace orvo {

// A shared module of the program's own: found beside the program (a build tree) or at its install
// place, given relative to the program's folder. It is never unloaded (what it made lives until the
// program ends), and every symbol is bound at load, so a module that does not fit this program fails
// there and not in the middle of its work.
struct ProgramModule {
    // The entry function's address; nullptr when no place holds a module that loads and has it.
    void* entry = nullptr;
    // Where it was loaded from; else every place tried and why it failed.
    QString place;
    QString error;

    static ProgramModule load(const QString& fileName, const QString& installedPath, const char* entryPoint);
};

} // namespace orvo

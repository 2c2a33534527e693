#pragma once

// The program's own view of a benchmark's private desktop: its desktop entries, the workspace over
// its windows and, where asked, the window server, opened as orvo opens them.

#include "BenchDesktop.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"

#include <memory>
#include <string>

namespace orvo::bench {

struct BenchWorkspace {
    LinuxProcessTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<X11Workspace> workspace;
    std::shared_ptr<X11WindowServer> server;
    // Why the desktop, the workspace or the server is missing; empty when all are there.
    std::string failure;

    BenchWorkspace(const Desktop* desktop, bool withServer)
    {
        if (!desktop || !desktop->failure.empty()) {
            failure = desktop ? desktop->failure : "no desktop";
            return;
        }
        const QString display = QString::fromStdString(desktop->display);
        index = std::make_unique<DesktopEntryIndex>(QStringList{desktop->home.path() + QStringLiteral("/applications")});
        QString why;
        workspace = X11Workspace::open({display, index.get(), &table}, &why);
        if (workspace && withServer)
            server = X11WindowServer::open(X11Connection::forDisplay(display), &why);
        if (!workspace || (withServer && !server))
            failure = why.toStdString();
    }
};

} // namespace orvo::bench

#pragma once

#include "settings/AutostartService.h"

namespace orvo {

// Login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.brumix.Orvo.desktop.
// Registered means the entry exists; it is ours when its command starts this executable, and the
// user may have switched it off (Hidden=true, or X-GNOME-Autostart-enabled=false).
class XdgAutostartEntry final : public AutostartService {
public:
    static constexpr const char* kFileName = "com.brumix.Orvo.desktop";

    // The executable the entry starts; by default the running one.
    explicit XdgAutostartEntry(QString executablePath = {});

    LoginItemStatus status() const override;
    std::optional<QString> registerService() override;
    std::optional<QString> unregisterService() override;

    // Read at each call, so a changed XDG_CONFIG_HOME is followed.
    static QString entryPath();
    QString executablePath() const;
    QByteArray entryContent() const;

private:
    QString executablePath_;
};

// One argument of an Exec line, always quoted, escaped for the quoting rules, for field codes ("%")
// and for the string rules of desktop entry values, in that order.
QString desktopEntryExecArgument(const QString& argument);
// The program (first argument) of an Exec value as written in the file; nullopt when malformed.
std::optional<QString> desktopEntryExecProgram(const QString& rawExecValue);

} // namespace orvo

#pragma once

#include "presentation/FieldTable.h"
#include "settingswindow/ApplicationListModel.h"
#include "vocabulary/AppInfo.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace orvo {

// What the add-application menu offers: the running applications and the installed ones (from
// their desktop entries), each leaving out what the target list already holds and this application
// itself, narrowed by the text typed into the menu; and a desktop entry the user picks as a file.
// The menu changes no setting: the owner's list bridge adds what is picked.
//
// QML: values: mode ("whitelist", "blacklist", "exclusion", "rule"), title and emptyText
// (string-table keys), canChooseFile, filterText (writable, as text) and excluded (written by the
// view: the list's keys, as a list of texts); candidates (ApplicationListModel, section "Running
// Applications" or "Installed Applications"); refresh(), chooseFile() (the result comes back as
// filePicked), readDesktopFile(path).
class AddApplicationMenuBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(ApplicationListModel* candidates READ candidates CONSTANT)

public:
    enum class Mode { exclusion, whitelist, blacklist, rule };

    struct Sources {
        std::function<std::vector<AppInfo>()> runningApplications;
        // (desktop id, name) of every installed application that a user would see in a menu.
        std::function<std::vector<std::pair<QString, QString>>()> installedApplications;
        // Opens a file chooser for desktop entries; calls back with the chosen path (none when cancelled).
        std::function<void(std::function<void(const QString&)>)> chooseFile;
        QString ownBundleIdentifier;
        // Whether a running application that no desktop entry names is offered (its key names
        // the process, so it suits only lists that drop it when the process ends).
        bool offersProcesses = true;
    };

    // Running applications from AppState's process monitor, installed ones from the desktop
    // entries; no file chooser unless one is set (the window that hosts the view sets it).
    explicit AddApplicationMenuBridge(Mode mode, QObject* parent = nullptr);
    AddApplicationMenuBridge(Mode mode, Sources sources, QObject* parent = nullptr);

    static Sources systemSources();
    // The chooser every menu made from the system sources uses (set by the window host).
    static void setSystemFileChooser(std::function<void(std::function<void(const QString&)>)> chooser);

    ApplicationListModel* candidates() const { return candidates_; }

    // Reads the running and installed applications again (the menu calls it when it opens).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void chooseFile();
    // A picked desktop entry: {bundleIdentifier, displayName} when it is an application not yet on
    // the list, else {error: a string-table key}.
    Q_INVOKABLE QVariantMap readDesktopFile(const QString& path) const;

Q_SIGNALS:
    void filePicked(const QString& path);

private:
    void setFilterText(const QString& text);
    void setExcluded(const QStringList& keys);
    void rebuild();

    Mode mode_;
    Sources sources_;
    ApplicationListModel* candidates_;
    std::vector<AppInfo> running_;
    std::vector<std::pair<QString, QString>> installed_;
    QString filterText_;
    QStringList excluded_;
};

} // namespace orvo

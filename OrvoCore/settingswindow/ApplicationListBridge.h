#pragma once

#include "platform/Observable.h"
#include "settingswindow/ApplicationListModel.h"
#include "settingswindow/OrvoSettingsPresentationState.h"

#include <QObject>
#include <QStringList>

#include <memory>

#include "presentation/FieldTable.h"

namespace orvo {

class UserSettings;

// The whitelist or the blacklist of the live settings. Adding puts an application on this list
// (and takes it off the other one); removing takes it off; both act by value and only when there
// is something to do, so a repeated or late edit changes nothing. Putting a system application on
// the blacklist first asks the view to confirm (systemApplicationWarning); confirmAdd() then adds.
//
// QML: values.kind ("whitelist" or "blacklist"), rows (ApplicationListModel; rows.bundleIdentifiers are
// the list's keys), add(id, name), confirmAdd(id), remove(id).
class ApplicationListBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(ApplicationListModel* rows READ rows CONSTANT)

public:
    // Follows AppState::shared().settings.
    explicit ApplicationListBridge(OrvoApplicationListKind kind, QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    ApplicationListBridge(OrvoApplicationListKind kind, Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    ~ApplicationListBridge() override;

    QString kind() const { return rawValue(kind_); }
    // Filled at the first ask: a window whose list tab is not shown reads no names and loads no icons.
    ApplicationListModel* rows() const;

    Q_INVOKABLE void add(const QString& bundleIdentifier, const QString& displayName);
    Q_INVOKABLE void confirmAdd(const QString& bundleIdentifier);
    Q_INVOKABLE void remove(const QString& bundleIdentifier);

Q_SIGNALS:
    // The view shows the warning with the application's name and calls confirmAdd() on "Add Anyway".
    void systemApplicationWarning(const QString& bundleIdentifier, const QString& displayName);

private:
    void bind();
    void refresh() const;
    Published<std::vector<QString>>* list(UserSettings& settings) const;

    OrvoApplicationListKind kind_;
    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription listSub_;
    Subscription iconsSub_;
    ApplicationListModel* rows_;
    mutable bool rowsAsked_ = false;
};

} // namespace orvo

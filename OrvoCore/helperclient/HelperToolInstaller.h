#pragma once

#include "platform/BuildInfo.h"
#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvo {

class HelperToolClient;

// Installs and repairs the privileged helper, and after start-up asks the interface to offer the
// installation again when the helper is older than this build's or does not answer.
//
// Both install paths run the package's own root-owned installer through pkexec (polkit action
// com.brumix.Orvo.helper.install), which copies nothing from places the user can write.
class HelperToolInstaller {
public:
    static constexpr const char* kShowHelperToolInstall = "ShowHelperToolInstall";
    static constexpr const char* kHelperVersionKey = BuildInfo::kHelperVersionKey;
    // pkexec's own answers when the user dismissed the dialog or was not authorised.
    static constexpr int kPkexecDismissed = 126;
    static constexpr int kPkexecNotAuthorized = 127;
    // How pkexec begins the line it writes when it cannot reach the polkit daemon (ending with 127).
    static constexpr const char* kPkexecNoAuthority = "Error getting authority";
    // A helper too busy to answer (a flood of callers on its socket) is asked again this much later.
    static constexpr double kBusyRecheckSeconds = 30;

    struct Commands {
        QString pkexec;
        QString installer;
        // The installed ones.
        static Commands system();
    };

    // Asks the given client, else HelperToolClient::shared() at each call.
    explicit HelperToolInstaller(Commands commands = Commands::system(), HelperToolClient* client = nullptr);
    ~HelperToolInstaller();
    HelperToolInstaller(const HelperToolInstaller&) = delete;
    HelperToolInstaller& operator=(const HelperToolInstaller&) = delete;
    static HelperToolInstaller& shared();

    // Installs (or replaces) the helper. Throws HelperToolError: authorizationFailed when the user
    // did not authorise it, or (saying so) when pkexec is missing or cannot run;
    // operationFailed("安装失败") when the installer failed.
    QCoro::Task<void> install();
    // install(), answered as the interface tells it: nothing when it worked, else why not, in the
    // client's words and then the installer's own (a file it refused, a user it does not know).
    QCoro::Task<std::optional<QString>> installTellingWhyNot();
    // Why no installation can start here at all, in the user's words: pkexec is missing, or this
    // Orvo came without the helper's installer (a build run from its folder). None when it can.
    std::optional<QString> whyItCannotInstall() const;
    // Stops and removes the helper, then installs it again; operationFailed("修复失败") on failure.
    QCoro::Task<void> repair();
    // Never throws; may post "ShowHelperToolInstall" with {"isUpdate": true, "reason": ...}. A busy
    // helper is no reason for it: the check runs again kBusyRecheckSeconds later instead.
    QCoro::Task<void> checkAndUpgrade();

    // "OrvoHelperVersion", else the build version, else "0.0.0".
    static QString targetVersion(const BuildInfo& info);

    // The last line the installer wrote to its error output in the last failed run (its reason,
    // such as a file it refused); empty after a success.
    const QString& lastFailureDetail() const { return lastFailureDetail_; }

private:
    QCoro::Task<void> runInstaller(const QString& action, const QString& failureMessage);
    HelperToolClient& client() const;

    Commands commands_;
    HelperToolClient* client_;
    QString lastFailureDetail_;
    ScheduledWork busyRecheck_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo

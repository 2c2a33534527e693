#pragma once

#include "platform/Signal.h"
#include "platform/UserNotificationCenter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace orvo {

class HelperToolInstaller;

// Offers the helper's installation, or its update, where the install window would: a desktop
// notification asks for it, a click on the notification runs the installer through pkexec, and a
// second notification tells the user how it went (with the installer's own reason on a failure).
// One installation at a time; an offer while one runs is dropped. Main thread only.
class HelperInstallPrompt {
public:
    static const QString offerIdentifier;
    static const QString resultIdentifier;

    // The installer and notification center given, else the shared ones at each use.
    explicit HelperInstallPrompt(HelperToolInstaller* installer = nullptr, UserNotificationCenter* center = nullptr);
    HelperInstallPrompt(const HelperInstallPrompt&) = delete;
    HelperInstallPrompt& operator=(const HelperInstallPrompt&) = delete;
    ~HelperInstallPrompt();

    static HelperInstallPrompt& shared();

    // Answers "ShowHelperToolInstall": its "isUpdate" (Bool, false when absent) picks the wording.
    void offer(const QVariantMap& userInfo);
    bool isInstalling() const { return installing_; }

private:
    void onResponse(const UserNotificationResponse& response);
    QCoro::Task<void> install();
    void tell(const QString& title, const QString& body);
    HelperToolInstaller& installer() const;
    UserNotificationCenter& center() const;

    HelperToolInstaller* installer_;
    UserNotificationCenter* center_;
    Subscription responses_;
    UserNotificationCenter* subscribedTo_ = nullptr;
    bool isUpdate_ = false;
    bool installing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo

#pragma once

#include "presentation/FieldTable.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace orvo {

// The helper install window's state: the offer, the installation through the system's
// authorisation prompt, and how it ended (a refused or cancelled authorisation is a failure with
// its reason). One installation at a time.
//
// values: isUpdate, state ("offer", "installing", "success", "failed"), failureText.
class HelperInstallBridge final : public FieldTable {
    Q_OBJECT

public:
    struct Installer {
        std::function<QCoro::Task<void>()> install;
        // The installer's own reason for its last failure; may be empty.
        std::function<QString()> failureDetail;
    };

    HelperInstallBridge(bool isUpdate, Installer installer, QObject* parent = nullptr);
    ~HelperInstallBridge() override;

    Q_INVOKABLE void install();
    // "Later", "Finish": the host closes the window.
    Q_INVOKABLE void dismiss() { Q_EMIT dismissRequested(); }

Q_SIGNALS:
    void dismissRequested();

private:
    QCoro::Task<void> run();
    void setState(const QString& state, const QString& failure = {});

    bool isUpdate_;
    Installer installer_;
    QString state_ = QStringLiteral("offer");
    QString failureText_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo

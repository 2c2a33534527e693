#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace orvo {

// The helper install window's state: the offer, the installation through the system's
// authorisation prompt, and how it ended (a refused or cancelled authorisation is a failure with
// its reason). One installation at a time.
class HelperInstallBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUpdate READ isUpdate CONSTANT)
    // "offer", "installing", "success", "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)

public:
    struct Installer {
        std::function<QCoro::Task<void>()> install;
        // The installer's own reason for its last failure; may be empty.
        std::function<QString()> failureDetail;
    };

    HelperInstallBridge(bool isUpdate, Installer installer, QObject* parent = nullptr);
    ~HelperInstallBridge() override;

    bool isUpdate() const { return isUpdate_; }
    QString state() const { return state_; }
    QString failureText() const { return failureText_; }

    Q_INVOKABLE void install();
    // "Later", "Finish": the host closes the window.
    Q_INVOKABLE void dismiss() { Q_EMIT dismissRequested(); }

Q_SIGNALS:
    void stateChanged();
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

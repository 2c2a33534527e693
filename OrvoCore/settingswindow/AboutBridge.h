#pragma once

#include "platform/Observable.h"

#include "presentation/FieldTable.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvo {

class UpdaterManager;

// The About tab: the version, the update check and channel (driven through the updater, which
// stores the channel), and the three links out: the web page, a feedback mail carrying the
// diagnostics report, and the support page.
//
// QML: values: version ("v" and the display version), channel ("stable" or "beta"; writable, as
// setChannel(raw)), iconSource; checkForUpdates(), appeared() (checks at once when an update is known), openWebsite(),
// sendFeedback(), getSupport().
class AboutBridge final : public FieldTable {
    Q_OBJECT

public:
    struct Effects {
        std::function<void(const QUrl&)> openUrl;
        std::function<QCoro::Task<QString>()> diagnostics;
    };

    // UpdaterManager::shared(), the system's URL handler (set by the window host) and the real report.
    explicit AboutBridge(QObject* parent = nullptr);
    AboutBridge(UpdaterManager& updater, QString displayVersion, Effects effects, QObject* parent = nullptr);
    ~AboutBridge() override;

    // The opener every bridge made with the defaults uses (the window host sets it).
    static void setSystemUrlOpener(std::function<void(const QUrl&)> opener);

    // The installed icon of Orvo's desktop entry, else the one compiled into the program.
    QString iconSource() const;
    static constexpr const char* kOwnIconSource = "qrc:/orvo/app/com.brumix.Orvo.svg";
    void setChannel(const QString& raw);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void getSupport();
    Q_INVOKABLE void sendFeedback();

    static QString supportAddress();
    static QUrl websiteUrl();
    static QUrl supportUrl();
    // The feedback mail to the support address: subject "Orvo Feedback", the body the template
    // followed by the report.
    static QUrl feedbackMail(const QString& report);

private:
    QCoro::Task<void> mailFeedback();
    void open(const QUrl& url);

    UpdaterManager& updater_;
    QString displayVersion_;
    Effects effects_;
    Subscription channelSub_;
};

} // namespace orvo

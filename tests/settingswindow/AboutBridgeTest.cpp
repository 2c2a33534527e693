// The About tab's bridge: the channel goes through the updater, the feedback mail carries the report.
#include "settingswindow/AboutBridge.h"

#include "appcore/UpdaterManager.h"
#include "platform/UserDefaults.h"
#include "support/ManualScheduler.h"

#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The report holds an ampersand, an equals sign, a plus and a line break on purpose: put unencoded
// into a mailto query, "4 & RAM=8" would end the body at the ampersand and start a new parameter.
QCoro::Task<QString> fixedReport() { co_return QStringLiteral("CPU: 4 & RAM=8 GB + more\nline two"); }

TEST(AboutBridgeTest, ChannelVersionLinksAndFeedbackMail)
{
    test::ManualScheduler scheduler;
    // Shared with the updater, so the test can read back what choosing a channel stored.
    auto defaults = std::make_shared<UserDefaults>();
    UpdaterManager updater(defaults, BuildInfo(QVariantMap{}));
    int checks = 0;
    updater.onCheckStarting = [&](bool) { ++checks; };
    std::vector<QUrl> opened;
    AboutBridge about(updater, QStringLiteral("1.2.0-beta"), {[&](const QUrl& url) { opened.push_back(url); }, fixedReport});

    EXPECT_EQ(about.value("version").toString(), "v1.2.0-beta");
    // No desktop entry installed (a test, a build tree): the icon compiled into the program.
    EXPECT_EQ(about.value("iconSource").toString(), QString::fromLatin1(AboutBridge::kOwnIconSource));
    // QFile knows compiled-in resources as ":/name", not as the "qrc:/name" URL, so the first
    // three characters are cut off.
    EXPECT_TRUE(QFile::exists(QString::fromLatin1(AboutBridge::kOwnIconSource).mid(3)));
    EXPECT_EQ(about.value("channel").toString(), "stable");
    int announced = 0;
    // Of the four assignments below only the first may be announced: the second repeats the
    // current value, the other two name no channel.
    QObject::connect(&about, &FieldTable::valuesChanged, [&] { ++announced; });
    about.setValue("channel", QStringLiteral("beta"));
    about.setValue("channel", QStringLiteral("beta")); // already chosen: nothing
    about.setValue("channel", QStringLiteral("nightly"));
    about.setValue("channel", 0); // not a channel's name
    EXPECT_EQ(about.value("channel").toString(), "beta");
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(defaults->string(QString::fromLatin1(UpdaterManager::kChannelKey)), QStringLiteral("beta"));

    about.appeared(); // no update known: no check
    EXPECT_EQ(checks, 0);

    about.openWebsite();
    about.getSupport();
    about.sendFeedback();
    // Fatal on purpose, because the checks below index into this list.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[1].path(), "/support");
    const QUrl mail = opened[2];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), AboutBridge::supportAddress());
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Orvo Feedback");
    // Decoding fully and comparing the end of the body shows that the whole report came through as
    // one parameter.
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith("[Please describe your issue here]\n\n[Steps to reproduce]\n\n\n"));
    EXPECT_TRUE(body.endsWith("CPU: 4 & RAM=8 GB + more\nline two")) << body.toStdString();
}

} // namespace
} // namespace orvo

// A user-defaults store whose file cannot be written (a full disk, a file-size limit): the change
// is kept, tried again with a growing pause, written once writing works, and the file keeps its
// last good content meanwhile.
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvo;
using orvo::test::WriteFailure;

namespace {

QByteArray readRaw(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UserDefaultsWriteFailure : public ::testing::TestWithParam<WriteFailure::Kind> {
protected:
    void SetUp() override
    {
        QString whyNot;
        failure = WriteFailure::make(GetParam(), &whyNot);
        if (!failure)
            GTEST_SKIP() << whyNot.toStdString();
        path = failure->folder() + QStringLiteral("/com.brumix.Orvo.json");
    }

    // Only the file, its lock and the filler: no temporary file was left behind.
    QStringList entries() const
    {
        QStringList names = QDir(failure->folder()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("filler"));
        return names;
    }

    test::ManualScheduler sched;
    test::LogCapture logs;
    std::unique_ptr<WriteFailure> failure;
    QString path;
};

TEST_P(UserDefaultsWriteFailure, AFailedWriteIsKeptRetriedWithAGrowingPauseAndWrittenOnceWritingWorks)
{
    UserDefaults defaults(path);
    defaults.setString(QStringLiteral("before"), QStringLiteral("kept"));
    const QByteArray good = readRaw(path);
    ASSERT_TRUE(good.contains("kept"));
    std::vector<bool> told;
    const auto telling = defaults.writeFailureChanged.subscribe([&](bool failing) { told.push_back(failing); });
    logs.clear();

    failure->fail();
    defaults.setInteger(QStringLiteral("quitTimeout"), 42);
    EXPECT_EQ(defaults.integer(QStringLiteral("quitTimeout")), 42);
    EXPECT_TRUE(defaults.hasUnsavedChange(QStringLiteral("quitTimeout")));
    EXPECT_FALSE(defaults.hasUnsavedChange(QStringLiteral("before")));
    EXPECT_EQ(told, std::vector<bool>{true});

    // Retries 1 s after the failure, then after pauses that double up to a minute.
    std::vector<double> retries;
    for (int i = 0; i < 8; ++i) {
        const auto pending = sched.pending();
        ASSERT_EQ(pending.size(), 1u);
        retries.push_back(pending[0].due);
        sched.advance(pending[0].due - sched.now());
    }
    EXPECT_EQ(retries, (std::vector<double>{1, 3, 7, 15, 31, 63, 123, 183}));
    EXPECT_EQ(told, std::vector<bool>{true}) << "told once while it keeps failing";
    const QStringList lines = logs.messages(QStringLiteral("UserDefaults"));
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("cannot write user defaults ") + path)) << qPrintable(lines[0]);

    // Writing works again; the next retry has not run yet.
    failure->mend();
    EXPECT_EQ(readRaw(path), good) << "the file keeps its last good content";
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("com.brumix.Orvo.json"), QStringLiteral("com.brumix.Orvo.json.lock")}));
    sched.advance(60);
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("quitTimeout")), 42);
    EXPECT_EQ(UserDefaults(path).string(QStringLiteral("before")), QStringLiteral("kept"));
    EXPECT_EQ(sched.pendingCount(), 0u) << "nothing left to retry";

    // A later outage is told again, and starts again from the first pause.
    failure->fail();
    defaults.setBool(QStringLiteral("again"), true);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(sched.pending().size(), 1u);
    EXPECT_DOUBLE_EQ(sched.pending()[0].due, sched.now() + 1);
}

TEST_P(UserDefaultsWriteFailure, NeitherALaterWriteNorAReReadDropsAKeptChange)
{
    UserDefaults defaults(path);
    defaults.setString(QStringLiteral("a"), QStringLiteral("1"));
    defaults.setString(QStringLiteral("gone"), QStringLiteral("soon"));

    failure->fail();
    defaults.setString(QStringLiteral("a"), QStringLiteral("2"));
    defaults.setString(QStringLiteral("b"), QStringLiteral("2"));
    defaults.remove(QStringLiteral("gone"));
    defaults.synchronize();
    EXPECT_EQ(defaults.string(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(defaults.string(QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("gone")));

    // Writing works again and another process writes a key of its own before our retry.
    failure->mend();
    UserDefaults(path).setString(QStringLiteral("c"), QStringLiteral("3"));
    defaults.synchronize();
    EXPECT_EQ(defaults.string(QStringLiteral("a")), QStringLiteral("2")) << "a re-read keeps the unsaved change";
    EXPECT_EQ(defaults.string(QStringLiteral("c")), QStringLiteral("3"));

    // A write of an unrelated key carries every kept change with it.
    defaults.setString(QStringLiteral("d"), QStringLiteral("4"));
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    const UserDefaults stored(path);
    EXPECT_EQ(stored.string(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_EQ(stored.string(QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(stored.string(QStringLiteral("c")), QStringLiteral("3"));
    EXPECT_EQ(stored.string(QStringLiteral("d")), QStringLiteral("4"));
    EXPECT_FALSE(stored.contains(QStringLiteral("gone")));
    EXPECT_EQ(sched.pendingCount(), 0u);
}

TEST_P(UserDefaultsWriteFailure, FlushWritesWhatIsKeptAtOnceAndSaysWhetherItCould)
{
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.flush()) << "nothing to write";
    failure->fail();
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(defaults.flush());
    EXPECT_TRUE(defaults.hasUnsavedChange(QStringLiteral("k")));
    failure->mend();
    EXPECT_TRUE(defaults.flush());
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    EXPECT_EQ(UserDefaults(path).string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(sched.pendingCount(), 0u) << "the retry is dropped once written";
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsWriteFailure, ::testing::ValuesIn(WriteFailure::allKinds()),
                         [](const auto& info) { return std::string(WriteFailure::name(info.param)); });

} // namespace

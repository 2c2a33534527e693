/*
 * Checks the layout of a log line and the detection of a journal behind standard error. Both tests
 * change state that belongs to the whole process, the Qt message pattern and the JOURNAL_STREAM
 * variable. The first therefore ends by setting a plain pattern again, and the second puts back
 * the value it saved.
 */
#include "platform/LogFormat.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvo {
namespace {

// Each line names its level and category, and for the journal starts with the syslog priority the
// journal files it under.
TEST(LoggingTest, EveryLineCarriesItsLevelAndCategory)
{
    const struct {
        QtMsgType type;
        const char* terminal;
        const char* journal;
    } cases[] = {
        {QtDebugMsg, "debug com.brumix.Orvo.Test: text", "<7>debug com.brumix.Orvo.Test: text"},
        {QtInfoMsg, "info com.brumix.Orvo.Test: text", "<6>info com.brumix.Orvo.Test: text"},
        {QtWarningMsg, "warning com.brumix.Orvo.Test: text", "<4>warning com.brumix.Orvo.Test: text"},
        {QtCriticalMsg, "error com.brumix.Orvo.Test: text", "<3>error com.brumix.Orvo.Test: text"},
    };
    const QMessageLogContext context("file.cpp", 1, "function", "com.brumix.Orvo.Test");
    for (const bool journal : {false, true}) {
        qSetMessagePattern(log::messagePattern(journal));
        for (const auto& c : cases)
            EXPECT_EQ(qFormatLogMessage(c.type, context, QStringLiteral("text")), QString::fromUtf8(journal ? c.journal : c.terminal));
    }
    // This is Qt's own default pattern, so tests run later in the process do not inherit the
    // journal prefix.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
}

TEST(LoggingTest, TheJournalIsToldOnlyWhenStandardErrorIsItsStream)
{
    struct stat status {};
    // Descriptor 2 is whatever the test run was given, so the matching value is built from its
    // real device and inode.
    ASSERT_EQ(::fstat(2, &status), 0);
    const QByteArray saved = qgetenv("JOURNAL_STREAM");
    const QByteArray device = QByteArray::number(qulonglong(status.st_dev));
    const QByteArray inode = QByteArray::number(qulonglong(status.st_ino));
    const struct {
        QByteArray value;
        bool journal;
    } cases[] = {
        {device + ':' + inode, true},
        {device + ':' + QByteArray::number(qulonglong(status.st_ino) + 1), false}, // another stream: stderr was redirected
        {"", false},
        {device, false},
        {"x:" + inode, false},
    };
    for (const auto& c : cases) {
        qputenv("JOURNAL_STREAM", c.value);
        EXPECT_EQ(log::standardErrorIsJournal(), c.journal) << c.value.constData();
    }
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again.
    if (saved.isNull())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", saved);
}

} // namespace
} // namespace orvo

// The lease socket's page for agents (docs/lease-socket.md) says what happens: its Python and socat
// examples, taken from the page as they stand, run against the lease server on the socket path the
// page names, and print what the page says they print.

#include "lease/AIAppLeaseTransportController.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "LeaseSocketClient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

struct CodeBlock {
    QString language;
    QString text;
};

// The fenced blocks of a Markdown page, in order.
std::vector<CodeBlock> codeBlocks(const QString& page)
{
    std::vector<CodeBlock> blocks;
    static const QRegularExpression fence(QStringLiteral("```(\\w*)\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = fence.globalMatch(page); it.hasNext();) {
        const auto match = it.next();
        blocks.push_back({match.captured(1), match.captured(2)});
    }
    return blocks;
}

// The block of that language, and the untyped block after it: what the page says it prints.
std::pair<QString, QString> exampleAndOutput(const std::vector<CodeBlock>& blocks, const QString& language)
{
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].language == language)
            for (std::size_t j = i + 1; j < blocks.size(); ++j)
                if (blocks[j].language.isEmpty())
                    return {blocks[i].text, blocks[j].text};
    return {};
}

// Whether each printed line is the documented one, where "…" stands for any text.
bool printsAsDocumented(const QString& printed, const QString& documented)
{
    const QStringList got = printed.trimmed().split(QLatin1Char('\n'));
    const QStringList want = documented.trimmed().split(QLatin1Char('\n'));
    if (got.size() != want.size())
        return false;
    for (qsizetype i = 0; i < want.size(); ++i) {
        QStringList pieces = want[i].split(QStringLiteral("…"));
        for (QString& piece : pieces)
            piece = QRegularExpression::escape(piece);
        const QString pattern = pieces.join(QStringLiteral(".*"));
        if (!QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(got[i]).hasMatch())
            return false;
    }
    return true;
}

class LeaseSocketDocsTest : public ::testing::Test {
protected:
    // Virtual time: the server's deadlines wait for no interpreter, however slow the machine.
    ManualScheduler scheduler;
    AIAppLeaseManager manager{[this] { return scheduler.wallNow(); }};
    // The page's application is the one running.
    AIAppLeaseBridge bridge{manager, [](const QString& key) { return key == QLatin1String("org.gnome.TextEditor"); }};
    // Where the page says the socket is, under the case's own XDG_DATA_HOME.
    AIAppLeaseTransportController controller{bridge, dataHome() + QStringLiteral("/Orvo/ipc/ai-protection.sock")};
    std::vector<CodeBlock> blocks;

    void SetUp() override
    {
        ASSERT_FALSE(controller.start());
        QFile page(QStringLiteral(ORVO_LEASE_SOCKET_PAGE));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << ORVO_LEASE_SOCKET_PAGE;
        blocks = codeBlocks(QString::fromUtf8(page.readAll()));
    }
    void TearDown() override { controller.stop(); }

    // Runs the example to its end while the server answers it; what it printed.
    QString run(const QString& program, const QString& example)
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("example"));
        QFile script(file);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly) && script.write(example.toUtf8()) > 0);
        script.close();
        QProcess process;
        process.start(program, {file});
        EXPECT_TRUE(runLoopUntil([&] { return process.state() == QProcess::NotRunning; }, 120)) << "still running";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

TEST_F(LeaseSocketDocsTest, ThePythonExampleHoldsListsRenewsAndEndsALease)
{
    const auto [example, documented] = exampleAndOutput(blocks, QStringLiteral("python"));
    ASSERT_FALSE(example.isEmpty());
    const QString printed = run(QStringLiteral("python3"), example);
    EXPECT_TRUE(printsAsDocumented(printed, documented)) << "printed:\n" << printed.toStdString() << "documented:\n" << documented.toStdString();
    // It ended its lease: nothing is left held.
    EXPECT_FALSE(manager.snapshot(QStringLiteral("org.gnome.TextEditor")));
}

TEST_F(LeaseSocketDocsTest, TheSocatExampleListsTheLeases)
{
    const auto [example, documented] = exampleAndOutput(blocks, QStringLiteral("sh"));
    ASSERT_FALSE(example.isEmpty());
    const QString printed = run(QStringLiteral("sh"), example);
    EXPECT_TRUE(printsAsDocumented(printed, documented)) << "printed:\n" << printed.toStdString() << "documented:\n" << documented.toStdString();
}

} // namespace

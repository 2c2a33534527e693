#include "platform/UserDefaults.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvo;

namespace {

QString domainFile(const QString& name = QStringLiteral("com.brumix.Orvo"))
{
    return paths::userDefaultsDirectory() + QLatin1Char('/') + name + QStringLiteral(".json");
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// File-watch delivery is real I/O: pump the event loop until the condition holds or 5 s pass.
template <typename Condition>
bool pumpUntil(Condition condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Another process replaces the file the way an atomic writer does: a rename over it.
void replaceFromAnotherProcess(const QString& path, const QByteArray& bytes)
{
    const QString staged = path + QStringLiteral(".staged");
    writeRaw(staged, bytes);
    QProcess mv;
    mv.start(QStringLiteral("mv"), {QStringLiteral("-f"), staged, path});
    ASSERT_TRUE(mv.waitForFinished(5000));
    ASSERT_EQ(mv.exitCode(), 0);
}

} // namespace

TEST(UserDefaults, TypedValuesRoundTripThroughTheFile)
{
    const QByteArray bytes("\x00\x01\xfe\xff payload", 13);
    const Date when = Date::fromSecondsSinceReferenceDate(745000123.375);
    const Json list = Json::array({1, "two", Json::object({{"three", 3.5}})});
    {
        UserDefaults defaults(domainFile());
        defaults.setData(QStringLiteral("data"), bytes);
        defaults.setDate(QStringLiteral("date"), when);
        defaults.setString(QStringLiteral("string"), QStringLiteral("héllo"));
        defaults.setBool(QStringLiteral("bool"), false);
        defaults.setInteger(QStringLiteral("int"), std::numeric_limits<std::int64_t>::min());
        defaults.setDouble(QStringLiteral("double"), 0.1);
        defaults.setValue(QStringLiteral("list"), list);
        defaults.setString(QStringLiteral("removed"), QStringLiteral("x"));
        defaults.remove(QStringLiteral("removed"));
    }
    UserDefaults reread(domainFile());
    EXPECT_EQ(reread.data(QStringLiteral("data")), bytes);
    EXPECT_EQ(reread.date(QStringLiteral("date")), when);
    EXPECT_EQ(reread.string(QStringLiteral("string")), QStringLiteral("héllo"));
    EXPECT_EQ(reread.boolean(QStringLiteral("bool")), false);
    EXPECT_EQ(reread.integer(QStringLiteral("int")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(reread.doubleValue(QStringLiteral("double")), 0.1);
    EXPECT_EQ(reread.value(QStringLiteral("list")), list);
    EXPECT_FALSE(reread.contains(QStringLiteral("removed")));

    // A value read as another type is absent, not converted.
    EXPECT_EQ(reread.string(QStringLiteral("int")), std::nullopt);
    EXPECT_EQ(reread.data(QStringLiteral("string")), std::nullopt);
    EXPECT_EQ(reread.date(QStringLiteral("double")), std::nullopt);
    EXPECT_EQ(reread.boolean(QStringLiteral("missing")), std::nullopt);
    EXPECT_EQ(reread.integer(QStringLiteral("double")), std::nullopt);
}

TEST(UserDefaults, FileIsPrivateAndItsFolderToo)
{
    UserDefaults defaults(domainFile());
    defaults.setBool(QStringLiteral("k"), true);
    EXPECT_EQ(modeOf(domainFile()), mode_t(0600));
    EXPECT_EQ(modeOf(paths::userDefaultsDirectory()), mode_t(0700));
    // Only the file itself (and its lock) are left in the folder: no temporary files.
    const QStringList entries = QDir(paths::userDefaultsDirectory()).entryList(QDir::Files);
    for (const QString& e : entries)
        EXPECT_TRUE(e == QStringLiteral("com.brumix.Orvo.json") || e == QStringLiteral("com.brumix.Orvo.json.lock")) << qPrintable(e);
}

TEST(UserDefaults, TemporaryFilesLeftByAKilledWriterAreRemovedByTheNextWriter)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QString stale = domainFile() + QStringLiteral(".a1B2c3");
    const QString unrelated = paths::userDefaultsDirectory() + QStringLiteral("/other.json.a1B2c3");
    for (const QString& path : {stale, unrelated}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    UserDefaults defaults(domainFile());
    defaults.setBool(QStringLiteral("k"), true);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(unrelated));
}

TEST(UserDefaults, InMemoryStoreTouchesNoFile)
{
    UserDefaults memory;
    int changes = 0;
    auto sub = memory.didChange.subscribe([&] { ++changes; });
    memory.setInteger(QStringLiteral("a"), 5);
    memory.remove(QStringLiteral("a"));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(memory.isPersistent());
    EXPECT_TRUE(memory.synchronize());
    EXPECT_FALSE(QDir(paths::userDefaultsDirectory()).exists());
}

TEST(UserDefaults, SecondInstanceSeesAChangeAfterSynchronize)
{
    UserDefaults writer(domainFile());
    UserDefaults reader(domainFile());
    int readerChanges = 0;
    auto sub = reader.didChange.subscribe([&] { ++readerChanges; });
    writer.setString(QStringLiteral("k"), QStringLiteral("v1"));
    EXPECT_TRUE(reader.synchronize());
    EXPECT_EQ(reader.string(QStringLiteral("k")), QStringLiteral("v1"));
    EXPECT_EQ(readerChanges, 1);
    EXPECT_TRUE(reader.synchronize());
    EXPECT_EQ(readerChanges, 1) << "a synchronize that finds nothing new is silent";
}

TEST(UserDefaults, TwoWritersOfDifferentKeysKeepBoth)
{
    UserDefaults a(domainFile());
    UserDefaults b(domainFile());
    a.setInteger(QStringLiteral("fromA"), 1);
    b.setInteger(QStringLiteral("fromB"), 2); // b never read a's key before writing
    a.setInteger(QStringLiteral("fromA2"), 3); // nor a b's
    UserDefaults check(domainFile());
    EXPECT_EQ(check.integer(QStringLiteral("fromA")), 1);
    EXPECT_EQ(check.integer(QStringLiteral("fromB")), 2);
    EXPECT_EQ(check.integer(QStringLiteral("fromA2")), 3);
    // Removing a key in one writer does not bring it back through the other.
    b.remove(QStringLiteral("fromA"));
    a.setInteger(QStringLiteral("fromA3"), 4);
    EXPECT_TRUE(check.synchronize());
    EXPECT_FALSE(check.contains(QStringLiteral("fromA")));
    EXPECT_EQ(check.integer(QStringLiteral("fromA3")), 4);
}

TEST(UserDefaults, ChangeByAnotherProcessIsNoticedThroughTheWatcher)
{
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("mine"), QStringLiteral("kept"));
    int changes = 0;
    auto sub = defaults.didChange.subscribe([&] { ++changes; });

    replaceFromAnotherProcess(domainFile(), R"({"mine":"kept","theirs":1})");
    EXPECT_TRUE(pumpUntil([&] { return defaults.integer(QStringLiteral("theirs")) == 1; }));
    EXPECT_GE(changes, 1);

    // A second change after the file was replaced is noticed as well (the watch follows the new file).
    const int before = changes;
    replaceFromAnotherProcess(domainFile(), R"({"mine":"kept","theirs":2})");
    EXPECT_TRUE(pumpUntil([&] { return defaults.integer(QStringLiteral("theirs")) == 2; }));
    EXPECT_GT(changes, before);
}

TEST(UserDefaults, ChangeIsNoticedWhenTheStoreWasMadeBeforeItsFolderExisted)
{
    ASSERT_FALSE(QDir(paths::userDefaultsDirectory()).exists());
    UserDefaults watching(domainFile());
    int changes = 0;
    auto sub = watching.didChange.subscribe([&] { ++changes; });
    {
        UserDefaults other(domainFile());
        other.setInteger(QStringLiteral("late"), 9);
    }
    EXPECT_TRUE(pumpUntil([&] { return watching.integer(QStringLiteral("late")) == 9; }));
    EXPECT_GE(changes, 1);
}

TEST(UserDefaults, UnreadableFileDoesNotWipeTheValuesInMemory)
{
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    for (const QByteArray& garbage : {QByteArray("{\"k\": "), QByteArray("[1,2]"), QByteArray("\x00\x01", 2)}) {
        SCOPED_TRACE(garbage.toStdString());
        writeRaw(domainFile(), garbage);
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("v"));
        // Also when the watcher delivers the change.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("v"));
    }
    // The next write replaces the broken file with a readable one that still holds the value.
    defaults.setInteger(QStringLiteral("n"), 1);
    UserDefaults reread(domainFile());
    EXPECT_EQ(reread.string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(reread.integer(QStringLiteral("n")), 1);
}

TEST(UserDefaults, SharedInstancesPerDomain)
{
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard, UserDefaults::standard());
    EXPECT_EQ(standard->filePath(), domainFile());
    auto suite = UserDefaults::suite(QStringLiteral("group.com.brumix.Orvo"));
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite, UserDefaults::suite(QStringLiteral("group.com.brumix.Orvo")));
    EXPECT_EQ(suite->filePath(), domainFile(QStringLiteral("group.com.brumix.Orvo")));
    for (const char* bad : {"", "../escape", "a/b", ".hidden", "com.brumix.Orvo"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(UserDefaults::suite(QString::fromUtf8(bad)), nullptr);
    }
    auto installed = std::make_shared<UserDefaults>();
    UserDefaults::setStandard(installed);
    EXPECT_EQ(UserDefaults::standard(), installed);
}

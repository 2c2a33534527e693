#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "platform/Paths.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/EventPump.h"
#include "support/FileModeOverride.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;

namespace {

QString domainFile(const QString& name = QStringLiteral("com.brumix.Orvo"))
{
    return paths::userDefaultsDirectory() + QLatin1Char('/') + name + QStringLiteral(".json");
}

mode_t permissionModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// File-watch delivery is real I/O: the event loop runs until the condition holds.
bool pumpUntil(const std::function<bool()>& condition) { return test::runEventsWithin(5, condition); }

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What was kept beside the store: "<file>.unreadable-<time>" entries, links and FIFOs included.
QStringList keptAside(const QString& path)
{
    const QFileInfo info(path);
    return info.absoluteDir().entryList({info.fileName() + QStringLiteral(".unreadable-*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

// While it lives, a FIFO that a blocking open waits on is opened from the other end every two
// seconds, so a regression fails the test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo) : path_(QFile::encodeName(fifo))
    {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!done_.wait_for(lock, std::chrono::seconds(2), [this] { return stopped_; })) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    fired_ = true;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

// The named domain's file with these bytes; its path.
QString placeDomainFile(const char* name, const QByteArray& bytes)
{
    const QString path = domainFile(QString::fromLatin1(name));
    QDir().mkpath(paths::userDefaultsDirectory());
    writeRaw(path, bytes);
    return path;
}

// The one copy kept beside the file; empty (and a failure) when there is not exactly one.
QString onlyCopyKept(const QString& path)
{
    const QStringList kept = keptAside(path);
    EXPECT_EQ(kept.size(), 1);
    return kept.size() == 1 ? paths::userDefaultsDirectory() + QLatin1Char('/') + kept[0] : QString();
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
    EXPECT_EQ(permissionModeOf(domainFile()), mode_t(0600));
    EXPECT_EQ(permissionModeOf(paths::userDefaultsDirectory()), mode_t(0700));
    // Only the file itself (and its lock) are left in the folder: no temporary files.
    const QStringList entries = QDir(paths::userDefaultsDirectory()).entryList(QDir::Files);
    for (const QString& e : entries)
        EXPECT_TRUE(e == QStringLiteral("com.brumix.Orvo.json") || e == QStringLiteral("com.brumix.Orvo.json.lock")) << qPrintable(e);
}

// A store another program left open to everyone (0666) is private again once read, before any
// write of ours would replace it.
TEST(UserDefaults, AStoreFoundOpenToOthersIsMadePrivateWhenRead)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    writeRaw(domainFile(), R"({"k":true})");
    ASSERT_EQ(::chmod(QFile::encodeName(domainFile()).constData(), 0666), 0);
    UserDefaults defaults(domainFile());
    EXPECT_EQ(defaults.boolean(QStringLiteral("k")), true);
    EXPECT_EQ(permissionModeOf(domainFile()), mode_t(0600));
}

TEST(UserDefaults, OnlyTemporaryFilesOfOurOwnFormAreRemovedByTheNextWriter)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QString folder = paths::userDefaultsDirectory() + QLatin1Char('/');
    const QString stale = folder + QStringLiteral(".com.brumix.Orvo.json.orvo-tmp-a1B2c3");
    // The user's own files beside the store, and temporary files of another domain or of no form of ours.
    const QStringList others{domainFile() + QStringLiteral(".backup"), domainFile() + QStringLiteral(".abcdef"),
                             folder + QStringLiteral(".com.brumix.Orvo.json.orvo-tmp-a1B2c"),
                             folder + QStringLiteral(".com.brumix.Orvo.json.orvo-tmp-a1B2c3d"),
                             folder + QStringLiteral(".other.json.orvo-tmp-a1B2c3")};
    writeRaw(stale, "partial");
    for (const QString& path : others)
        writeRaw(path, "the user's");
    UserDefaults defaults(domainFile());
    defaults.setBool(QStringLiteral("k"), true);
    EXPECT_FALSE(QFile::exists(stale));
    for (const QString& path : others)
        EXPECT_EQ(readRaw(path), QByteArray("the user's")) << qPrintable(path);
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

TEST(UserDefaults, AStoreOfWhatTheFileHoldsLeavesTheFileAlone)
{
    const auto inode = [] {
        struct stat info {};
        return ::stat(QFile::encodeName(domainFile()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    const ino_t written = inode();
    ASSERT_NE(written, ino_t(0));
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    defaults.remove(QStringLiteral("absent"));
    EXPECT_EQ(inode(), written) << "nothing changed, so nothing was written";

    // What another writer stored since counts, not what this one remembers: storing the value this
    // one last knew is no change of it; a new value is.
    UserDefaults(domainFile()).setString(QStringLiteral("k"), QStringLiteral("w"));
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(UserDefaults(domainFile()).string(QStringLiteral("k")), QStringLiteral("w"));
    EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("w"));
    defaults.setString(QStringLiteral("k"), QStringLiteral("x"));
    EXPECT_EQ(UserDefaults(domainFile()).string(QStringLiteral("k")), QStringLiteral("x"));
}

TEST(UserDefaults, AValueAnotherWriterChangedWhileOursWaitedIsMergedWithOurs)
{
    UserDefaults defaults(domainFile());
    const auto document = [](const char* json) { return dumpJson(parseJson(QByteArray(json))); };
    defaults.setData(QStringLiteral("doc"), document(R"({"list":["a","b"],"x":1,"y":1})"));
    std::vector<std::vector<QString>> reported;
    auto sub = defaults.changedElsewhere.subscribe([&](const std::vector<QString>& keys) { reported.push_back(keys); });

    // Another program edits the document (and adds a key) through a rename; we write ours before
    // the watcher speaks.
    Json file = parseJson(readRaw(domainFile()));
    file["doc"]["$data"] = document(R"({"list":["a","b","c"],"x":1,"y":2})").toBase64().toStdString();
    file["theirs"] = true;
    replaceFromAnotherProcess(domainFile(), dumpJson(file));
    defaults.setData(QStringLiteral("doc"), document(R"({"list":["b","d"],"x":5,"y":1})"));

    const Json merged = parseJson(*UserDefaults(domainFile()).data(QStringLiteral("doc")));
    EXPECT_EQ(merged, parseJson(R"({"list":["b","c","d"],"x":5,"y":2})"));
    EXPECT_EQ(parseJson(*defaults.data(QStringLiteral("doc"))), merged);
    EXPECT_EQ(UserDefaults(domainFile()).boolean(QStringLiteral("theirs")), true);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (std::vector<QString>{QStringLiteral("doc"), QStringLiteral("theirs")}));

    // Our own writes, seen by the watcher, are no change made elsewhere.
    reported.clear();
    for (int i = 0; i < 5; ++i)
        defaults.setInteger(QStringLiteral("n"), i);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(reported.empty());
}

TEST(UserDefaults, AFileMadeUnreadableIsKeptAsideAfterAMomentAndTheValuesInMemoryTakeItsPlace)
{
    ManualScheduler scheduler;
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));

    // Caught half-way and mended within the moment: taken in, nothing kept aside.
    replaceFromAnotherProcess(domainFile(), "{\"k\": ");
    EXPECT_FALSE(defaults.synchronize());
    replaceFromAnotherProcess(domainFile(), R"({"k":"w"})");
    scheduler.advance(UserDefaults::kUnreadableGrace);
    EXPECT_TRUE(keptAside(domainFile()).isEmpty());
    EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("w"));

    // Still unreadable after the moment: kept byte for byte, and replaced by what is in memory.
    const QByteArray damaged("\x00{not json", 11);
    replaceFromAnotherProcess(domainFile(), damaged);
    EXPECT_FALSE(defaults.synchronize());
    scheduler.advance(UserDefaults::kUnreadableGrace);
    const QStringList kept = keptAside(domainFile());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readRaw(paths::userDefaultsDirectory() + QLatin1Char('/') + kept[0]), damaged);
    EXPECT_EQ(UserDefaults(domainFile()).string(QStringLiteral("k")), QStringLiteral("w"));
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

TEST(UserDefaults, UnreadableFileMetByAReloadKeepsTheValuesInMemoryAndIsKeptAsideBeforeTheNextWrite)
{
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    const std::vector<QByteArray> garbage{"{\"k\": ", "[1,2]", QByteArray("\x00\x01", 2)};
    for (const QByteArray& bytes : garbage) {
        SCOPED_TRACE(bytes.toStdString());
        writeRaw(domainFile(), bytes);
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("v"));
        // Also when the watcher delivers the change.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(defaults.string(QStringLiteral("k")), QStringLiteral("v"));
        EXPECT_EQ(readRaw(domainFile()), bytes) << "a reload moves nothing";
    }
    // The next write keeps the damaged file aside, then writes a readable one that still holds the value.
    defaults.setInteger(QStringLiteral("n"), 1);
    const QStringList kept = keptAside(domainFile());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readRaw(paths::userDefaultsDirectory() + QLatin1Char('/') + kept[0]), garbage.back());
    UserDefaults reread(domainFile());
    EXPECT_EQ(reread.string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(reread.integer(QStringLiteral("n")), 1);
}

// An edit made while the store is in use that costs nothing read member by member (a key written
// twice to override it, another program's text with a byte that is no UTF-8) is taken in; its bytes
// are kept aside before the next write replaces them.
TEST(UserDefaults, AnEditThatCostsNothingReadMemberByMemberIsTakenInAndKeptBeforeTheNextWrite)
{
    test::ManualScheduler scheduler;
    UserDefaults defaults(domainFile());
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    const QByteArray edit = "{\"k\":\"v\",\"n\":1,\"theirs\":\"x\xFFy\",\"n\":2}";
    replaceFromAnotherProcess(domainFile(), edit);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integer(QStringLiteral("n")), 2);
    EXPECT_EQ(defaults.string(QStringLiteral("theirs")), QStringLiteral("x\uFFFDy"));
    EXPECT_TRUE(keptAside(domainFile()).isEmpty()) << "nothing is written over it yet";

    defaults.setBool(QStringLiteral("m"), true);
    const QString keptPath = onlyCopyKept(domainFile());
    ASSERT_FALSE(keptPath.isEmpty());
    EXPECT_EQ(readRaw(keptPath), edit);
    EXPECT_EQ(parseJson(readRaw(domainFile())), Json::parse("{\"k\":\"v\",\"n\":2,\"theirs\":\"x\xEF\xBF\xBDy\",\"m\":true}"));
}

TEST(UserDefaults, UnreadableFileMetAtTheStartIsKeptAsideByteForByteAndTheDomainStartsEmpty)
{
    test::ManualScheduler scheduler; // the time in the kept file's name
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Nothing in any of them can be read.
    const std::vector<Case> cases{
        {"truncated", R"({"a":{"$data":"eyJxdWl0)"},
        {"notJson", "not JSON at all\n"},
        {"notAnObject", "[1,2]"},
        {"empty", ""},
        {"nestedDeep", "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
        {"tooLarge", "{\"filler\":\"" + QByteArray(33 * 1024 * 1024, 'a') + "\"}"},
    };
    const QRegularExpression asideName(QStringLiteral(R"(^[a-zA-Z]+\.json\.unreadable-\d{8}T\d{6}Z$)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = domainFile(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
        writeRaw(path, c.bytes);
        test::LogCapture logs;
        {
            UserDefaults defaults(path);
            const QStringList kept = keptAside(path);
            ASSERT_EQ(kept.size(), 1) << "kept before anything is written";
            EXPECT_TRUE(asideName.match(kept[0]).hasMatch()) << qPrintable(kept[0]);
            const QString keptPath = paths::userDefaultsDirectory() + QLatin1Char('/') + kept[0];
            EXPECT_EQ(readRaw(keptPath), c.bytes);
            EXPECT_EQ(permissionModeOf(keptPath), mode_t(0600));
            // A line for what could not be read of it, if it had parts, then one for the file.
            const QStringList lines = logs.messages(QStringLiteral("UserDefaults"));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.last().contains(path) && lines.last().contains(keptPath)) << qPrintable(lines.join(QLatin1Char('\n')));
            for (const auto& entry : logs.entries())
                EXPECT_EQ(entry.type, QtWarningMsg);

            EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
            defaults.setBool(QStringLiteral("fresh"), true);
        }
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(parseJson(readRaw(path)), Json::object({{"fresh", true}})) << "the domain saves normally afterwards";
        EXPECT_EQ(keptAside(path).size(), 1);
    }

    // A second damaged file in the same second gets a name of its own.
    const QString path = domainFile(QStringLiteral("truncated"));
    writeRaw(path, "{,}");
    UserDefaults again(path);
    const QStringList kept = keptAside(path);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[1], kept[0] + QStringLiteral("-2"));
    EXPECT_EQ(readRaw(paths::userDefaultsDirectory() + QLatin1Char('/') + kept[1]), QByteArray("{,}"));
}

// Damage met at the start costs the values that hold it: the file is copied aside byte for byte
// first, what can be read stays in use and is written in its place at once, and each value left out
// is named in the log. A value of Orvo's own that holds bytes that are no UTF-8 is left out; another
// program's is kept mended.
TEST(UserDefaults, ADamagedFileMetAtTheStartKeepsWhatCanBeReadAndIsCopiedAsideFirst)
{
    test::ManualScheduler scheduler;
    UserDefaults::setOwnKeys({{"mine", 1024}});
    struct Case {
        const char* name;
        QByteArray bytes;
        Json kept;
        std::vector<QString> leftOut;
    };
    const std::vector<Case> cases{
        {"byteInAnotherProgramsValue", "{\"mine\":\"v\",\"theirs\":\"x\xFFy\"}", Json::parse("{\"mine\":\"v\",\"theirs\":\"x\xEF\xBF\xBDy\"}"), {}},
        {"byteInOwnValue", "{\"mine\":\"v\xFF\",\"n\":1}", Json::parse(R"({"n":1})"), {QStringLiteral("mine")}},
        {"byteInALiteral", "{\"b\":tr\xFFue,\"n\":1}", Json::parse(R"({"n":1})"), {QStringLiteral("b")}},
        {"truncated", R"({"n":1,"mine":"cu)", Json::parse(R"({"n":1})"), {QStringLiteral("mine")}},
        {"writtenTwice", R"({"n":1,"mine":"old","mine":"new"})", Json::parse(R"({"n":1,"mine":"new"})"), {}},
        {"trailingComma", R"({"a":[1],})", Json::parse(R"({"a":[1]})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placeDomainFile(c.name, c.bytes);
        test::LogCapture logs;
        UserDefaults defaults(path);
        const QString keptPath = onlyCopyKept(path);
        ASSERT_FALSE(keptPath.isEmpty());
        EXPECT_EQ(readRaw(keptPath), c.bytes);
        EXPECT_EQ(permissionModeOf(keptPath), mode_t(0600));
        EXPECT_EQ(parseJson(readRaw(path)), c.kept) << "written in its place at once";
        for (const auto& [key, value] : c.kept.items())
            EXPECT_EQ(defaults.value(QString::fromStdString(key)), value);

        const auto& aside = defaults.setAsideAtStart();
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->keptAs, keptPath);
        EXPECT_TRUE(aside->newlyKept);
        EXPECT_EQ(aside->leftOut, c.leftOut);
        for (const QString& key : c.leftOut)
            EXPECT_EQ(logs.messages(QStringLiteral("UserDefaults")).filter(QStringLiteral("the value of \"") + key + QStringLiteral("\" ")).size(), 1);
        EXPECT_TRUE(logs.messages(QStringLiteral("UserDefaults")).last().contains(keptPath));

        // The next start finds a sound file: nothing more is kept aside or reported.
        UserDefaults again(path);
        EXPECT_FALSE(again.setAsideAtStart());
        EXPECT_EQ(keptAside(path).size(), 1);
    }

    // The same damaged bytes met again (the rewrite did not happen) are kept once, and say so.
    const QString path = domainFile(QStringLiteral("byteInOwnValue"));
    writeRaw(path, cases[1].bytes);
    UserDefaults again(path);
    ASSERT_TRUE(again.setAsideAtStart());
    EXPECT_FALSE(again.setAsideAtStart()->newlyKept);
    EXPECT_EQ(keptAside(path).size(), 1);
    UserDefaults::setOwnKeys({});
}

// A file over the read limit is moved aside and read again from there in pieces: each of Orvo's
// values up to its own limit, any other up to the common one.
TEST(UserDefaults, AFileOverTheReadLimitIsReadAgainInPiecesEachValueWithinItsLimit)
{
    test::ManualScheduler scheduler;
    const auto text = [](qsizetype size) { return '"' + QByteArray(size - 2, 'v') + '"'; };
    constexpr qsizetype MiB = 1024 * 1024;
    UserDefaults::setOwnKeys({{"record", 20 * MiB}, {"list", 2 * MiB}, {"tiny", 64}});
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<std::string> kept;
        std::vector<QString> leftOut;
    };
    const std::vector<Case> cases{
        {"oneLargeValue",
         QByteArray("{\"record\":").append(text(100)).append(",\"tiny\":").append(text(100)).append(",\"small\":\"s\",\"blob\":")
             .append(text(33 * MiB)).append(",\"list\":").append(text(MiB + 5)).append(",\"other\":").append(text(MiB + 1)).append("}"),
         {"record", "small", "list"},
         {QStringLiteral("tiny"), QStringLiteral("blob"), QStringLiteral("other")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = placeDomainFile(c.name, c.bytes);
        test::LogCapture logs;
        UserDefaults defaults(path);
        const QString keptPath = onlyCopyKept(path);
        ASSERT_FALSE(keptPath.isEmpty());
        EXPECT_TRUE(readRaw(keptPath) == c.bytes) << "kept byte for byte";

        std::vector<std::string> keys;
        const Json file = parseJson(readRaw(path));
        for (const auto& [key, value] : file.items()) {
            keys.push_back(key);
            EXPECT_TRUE(defaults.contains(QString::fromStdString(key)));
        }
        EXPECT_EQ(keys, c.kept) << "what was read is in the file again";
        const auto& aside = defaults.setAsideAtStart();
        ASSERT_TRUE(aside);
        EXPECT_TRUE(aside->wasTooLarge);
        auto leftOut = aside->leftOut;
        std::sort(leftOut.begin(), leftOut.end());
        auto expected = c.leftOut;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(leftOut, expected);
        EXPECT_EQ(logs.messages(QStringLiteral("UserDefaults")).filter(QStringLiteral("is larger than it may be")).size(), qsizetype(c.leftOut.size()));
    }
    UserDefaults::setOwnKeys({});
}

// Something the store cannot read in the file's place (a FIFO, a folder, a file it may not open) is
// never opened for its content, replaced or moved: the values are saved in a stand-in beside it,
// which the next store reads while the thing is still there.
TEST(UserDefaults, WhatCannotBeReadInPlaceOfTheFileIsLeftAloneAndTheValuesAreSavedBesideIt)
{
    const QString path = domainFile();
    const QString standIn = path + QStringLiteral(".saved");
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<bool()> stillThere;
        UserDefaults::Blocked::Kind kind;
    };
    const std::vector<Case> cases{
        {"fifo", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         [&] {
             struct stat info {};
             return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
         },
         UserDefaults::Blocked::Kind::notAFile},
        {"directory",
         [&] {
             ASSERT_TRUE(QDir().mkpath(path));
             writeRaw(path + QStringLiteral("/inside"), "keep me");
         },
         [&] { return readRaw(path + QStringLiteral("/inside")) == "keep me"; }, UserDefaults::Blocked::Kind::folder},
        {"modeZero",
         [&] {
             writeRaw(path, R"({"theirs":1})");
             ::chmod(QFile::encodeName(path).constData(), 0);
         },
         [&] { return modeOf(path) == 0 && readRaw(path) == R"({"theirs":1})"; }, UserDefaults::Blocked::Kind::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        test::LogCapture logs;
        FifoWatchdog watchdog(path);
        {
            const WithoutFileModeOverride asAUser;
            UserDefaults defaults(path);
            ASSERT_TRUE(defaults.blockedAtStart());
            EXPECT_EQ(defaults.blockedAtStart()->kind, c.kind);
            EXPECT_EQ(defaults.blockedAtStart()->savedIn, standIn);
            EXPECT_TRUE(defaults.blockedAtStart()->newlyBlocked);
            EXPECT_TRUE(defaults.synchronize());
            defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
            EXPECT_FALSE(defaults.hasUnsavedChanges());

            UserDefaults again(path);
            EXPECT_EQ(again.string(QStringLiteral("k")), QStringLiteral("v"));
            ASSERT_TRUE(again.blockedAtStart());
            EXPECT_FALSE(again.blockedAtStart()->newlyBlocked);
        }
        EXPECT_FALSE(watchdog.fired()) << "opening blocked";
        EXPECT_TRUE(c.stillThere());
        EXPECT_TRUE(keptAside(path).isEmpty());
        EXPECT_EQ(modeOf(standIn), mode_t(0600));
        EXPECT_TRUE(logs.contains(path + QStringLiteral(" cannot be used (it "))) << qPrintable(logs.messages(QStringLiteral("UserDefaults")).join('\n'));

        // Once the thing is gone, the values saved beside it move into its place.
        QProcess rm;
        rm.start(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
        ASSERT_TRUE(rm.waitForFinished(5000));
        UserDefaults freed(path);
        EXPECT_FALSE(freed.blockedAtStart());
        EXPECT_EQ(freed.string(QStringLiteral("k")), QStringLiteral("v"));
        EXPECT_EQ(parseJson(readRaw(path))["k"], "v");
        EXPECT_FALSE(QFileInfo::exists(standIn));
        ASSERT_TRUE(QFile::remove(path));
    }
}

// A file that comes back in the place of what could not be read (made readable again, put back
// with any file time, while the store runs or before it starts) is merged with the values saved
// beside it meanwhile: each value changed there since it began wins, merged with the file's; every
// other value is the file's. The stand-in is kept aside, and the merge told once.
TEST(UserDefaults, AFileThatComesBackIsMergedWithTheValuesSavedBesideIt)
{
    const QString path = domainFile();
    const QString standIn = path + QStringLiteral(".saved");
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QByteArray file = R"({"k":"before","f":"file","list":["a","b"]})";
    const Json merged = Json::parse(R"({"k":"meanwhile","f":"file","list":["a","b","c"]})");
    const auto setTime = [&](bool newer) {
        const timespec times[2] = {{0, UTIME_OMIT}, {newer ? std::time(nullptr) + 60 : 1, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto checkMerged = [&](const std::optional<UserDefaults::Rejoined>& told, std::vector<QString> changed) {
        EXPECT_EQ(parseJson(readRaw(path)), merged);
        EXPECT_FALSE(QFileInfo::exists(standIn));
        EXPECT_FALSE(QFileInfo::exists(standIn + QStringLiteral(".base")));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->file, path);
        EXPECT_TRUE(told->keptAs.startsWith(standIn + QStringLiteral(".merged-"))) << qPrintable(told->keptAs);
        EXPECT_EQ(parseJson(readRaw(told->keptAs))["k"], "meanwhile");
        std::sort(changed.begin(), changed.end());
        auto keys = told->changedKeys;
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, changed);
    };
    const auto clear = [&] {
        const QFileInfo info(path);
        QDir folder = info.absoluteDir();
        for (const QString& name : folder.entryList({info.fileName() + QStringLiteral("*")}, QDir::Files | QDir::Hidden))
            folder.remove(name);
    };
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "put back newer" : "put back older");
        // Blocked at the start: a backup is made good in the stand-in, which then begins; the
        // user's changes follow.
        writeRaw(path, file);
        ::chmod(QFile::encodeName(path).constData(), 0);
        {
            const WithoutFileModeOverride asAUser;
            UserDefaults blocked(path);
            blocked.setString(QStringLiteral("k"), QStringLiteral("backup"));
            blocked.setValue(QStringLiteral("list"), Json::array({"a"}));
            blocked.markStandInBase();
            blocked.setString(QStringLiteral("k"), QStringLiteral("meanwhile"));
            blocked.setValue(QStringLiteral("list"), Json::array({"a", "c"}));
        }
        ::chmod(QFile::encodeName(path).constData(), 0600);
        setTime(newer);
        {
            UserDefaults defaults(path);
            EXPECT_FALSE(defaults.blockedAtStart());
            EXPECT_EQ(defaults.string(QStringLiteral("f")), QStringLiteral("file"));
            checkMerged(defaults.rejoinedAtStart(), {QStringLiteral("k"), QStringLiteral("list")});
        }
        EXPECT_FALSE(UserDefaults(path).rejoinedAtStart()) << "told once";
        clear();

        // Made readable again while the store runs.
        writeRaw(path, file);
        ::chmod(QFile::encodeName(path).constData(), 0);
        {
            std::optional<UserDefaults::Rejoined> told;
            std::unique_ptr<UserDefaults> running;
            {
                const WithoutFileModeOverride asAUser;
                running = std::make_unique<UserDefaults>(path);
                running->setString(QStringLiteral("k"), QStringLiteral("backup"));
                running->setValue(QStringLiteral("list"), Json::array({"a"}));
                running->markStandInBase();
                running->setString(QStringLiteral("k"), QStringLiteral("meanwhile"));
                running->setValue(QStringLiteral("list"), Json::array({"a", "c"}));
            }
            const auto subscription = running->rejoined.subscribe([&](const UserDefaults::Rejoined& r) { told = r; });
            ::chmod(QFile::encodeName(path).constData(), 0600);
            setTime(newer);
            EXPECT_TRUE(pumpUntil([&] { return told.has_value(); }));
            EXPECT_EQ(running->string(QStringLiteral("f")), QStringLiteral("file"));
            EXPECT_EQ(running->value(QStringLiteral("list")), merged["list"]);
            checkMerged(told, {QStringLiteral("k"), QStringLiteral("list")});
        }
        clear();

        // Blocked while in use (a folder in its place), then the file put back: the file's values
        // as last read are what the stand-in began from.
        writeRaw(path, file);
        {
            std::optional<UserDefaults::Rejoined> told;
            UserDefaults running(path);
            const auto subscription = running.rejoined.subscribe([&](const UserDefaults::Rejoined& r) { told = r; });
            ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".away")).constData()), 0);
            ASSERT_TRUE(QDir().mkpath(path));
            running.setString(QStringLiteral("k"), QStringLiteral("meanwhile"));
            running.setValue(QStringLiteral("list"), Json::array({"a", "c"}));
            EXPECT_TRUE(QFileInfo(path).isDir());
            ASSERT_TRUE(QDir(path).removeRecursively());
            ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".away")).constData(), QFile::encodeName(path).constData()), 0);
            setTime(newer);
            EXPECT_TRUE(pumpUntil([&] { return told.has_value(); }));
            EXPECT_EQ(running.string(QStringLiteral("k")), QStringLiteral("meanwhile"));
            // The file's list as last read held b; the change removed it, which the merge keeps.
            EXPECT_EQ(running.value(QStringLiteral("list")), Json::array({"a", "c"}));
            EXPECT_TRUE(told && told->changedKeys.size() == 2);
        }
        clear();
    }
}

// A dotfile manager keeps the file elsewhere and links it in: the link is read and written
// through, replaced beside its target, and stays a link; so does a damaged target kept aside.
TEST(UserDefaults, ALinkToARegularFileOfTheUserIsReadAndWrittenThroughAndStays)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QString dotfiles = test::dataHome() + QStringLiteral("/dotfiles/orvo");
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString target = dotfiles + QStringLiteral("/com.brumix.Orvo.json");
    const QString path = domainFile();
    writeRaw(target, R"({"kept":true})");
    // Through a relative link, and a link to a link, as stow makes them.
    ASSERT_TRUE(QFile::link(target, dotfiles + QStringLiteral("/current.json")));
    ASSERT_EQ(::symlink(QDir(paths::userDefaultsDirectory()).relativeFilePath(dotfiles + QStringLiteral("/current.json")).toUtf8().constData(),
                        QFile::encodeName(path).constData()),
              0);
    const QString link = QFileInfo(path).symLinkTarget();
    const auto linkStays = [&] {
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_EQ(QFileInfo(path).symLinkTarget(), link);
        EXPECT_TRUE(QFileInfo(dotfiles + QStringLiteral("/current.json")).isSymLink());
    };
    test::LogCapture logs;
    {
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.boolean(QStringLiteral("kept")), true);
        defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
        EXPECT_FALSE(defaults.hasUnsavedChanges());
        linkStays();
        EXPECT_EQ(parseJson(readRaw(target)), Json::object({{"kept", true}, {"k", "v"}}));
        EXPECT_EQ(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks).size(), 1) << "no temporary file is left beside the target";

        // Another program replaces the target: the change is noticed and taken in.
        replaceFromAnotherProcess(target, R"({"kept":true,"k":"v","theirs":1})");
        EXPECT_TRUE(pumpUntil([&] { return defaults.integer(QStringLiteral("theirs")) == 1; }));
        defaults.setBool(QStringLiteral("after"), true);
        EXPECT_EQ(parseJson(readRaw(target)), Json::object({{"kept", true}, {"k", "v"}, {"theirs", 1}, {"after", true}}));
        linkStays();
    }
    EXPECT_TRUE(keptAside(path).isEmpty());

    writeRaw(target, "{,}");
    {
        UserDefaults defaults(path);
        defaults.setBool(QStringLiteral("fresh"), true);
    }
    linkStays();
    EXPECT_EQ(parseJson(readRaw(target)), Json::object({{"fresh", true}}));
    const QStringList kept = keptAside(target);
    ASSERT_EQ(kept.size(), 1) << "the damaged target is kept beside itself";
    EXPECT_EQ(readRaw(dotfiles + QLatin1Char('/') + kept[0]), QByteArray("{,}"));
    EXPECT_FALSE(logs.contains(QStringLiteral("cannot write user defaults")));
}

// A link to anything but a regular file of this user is neither followed for a write nor moved:
// the values are saved beside it, and the log says where the link leads.
TEST(UserDefaults, ALinkToAnythingElseIsRefusedAndTheMessageSaysWhereItLeads)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QString outside = test::dataHome() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString path = domainFile();
    struct Case {
        const char* name;
        QString target;
        std::function<bool()> make; // false: this machine cannot make it
        const char* said;
    };
    const std::vector<Case> cases{
        {"dangling", outside + QStringLiteral("/missing.json"), [] { return true; }, "which cannot be reached"},
        {"folder", outside + QStringLiteral("/folder"), [&] { return QDir().mkpath(outside + QStringLiteral("/folder")); }, "which is not a regular file"},
        {"fifo", outside + QStringLiteral("/fifo"), [&] { return ::mkfifo(QFile::encodeName(outside + QStringLiteral("/fifo")).constData(), 0600) == 0; },
         "which is not a regular file"},
        {"anotherUsers", outside + QStringLiteral("/theirs.json"),
         [&] {
             writeRaw(outside + QStringLiteral("/theirs.json"), R"({"theirs":true})");
             // Only root can give a file away; elsewhere the case is skipped.
             return ::chown(QFile::encodeName(outside + QStringLiteral("/theirs.json")).constData(), 65534, 65534) == 0;
         },
         "which belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make())
            continue;
        ASSERT_TRUE(QFile::link(c.target, path));
        // A FIFO is never read here: opening it would wait for a writer.
        const auto content = [&] { return QFileInfo(c.target).isFile() ? readRaw(c.target) : QByteArray(); };
        const QByteArray before = content();
        test::LogCapture logs;
        const auto watchdog = QFileInfo(c.target).isFile() ? nullptr : std::make_unique<FifoWatchdog>(c.target);
        {
            UserDefaults defaults(path);
            EXPECT_TRUE(defaults.synchronize());
            ASSERT_TRUE(defaults.blockedAtStart());
            EXPECT_EQ(defaults.blockedAtStart()->kind, UserDefaults::Blocked::Kind::refusedLink);
            defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
            EXPECT_FALSE(defaults.hasUnsavedChanges()) << "saved beside the link";
        }
        EXPECT_EQ(UserDefaults(path).string(QStringLiteral("k")), QStringLiteral("v"));
        EXPECT_FALSE(watchdog && watchdog->fired()) << "opening blocked";
        EXPECT_EQ(QFileInfo(path).symLinkTarget(), c.target) << "the link stays where it was";
        EXPECT_EQ(content(), before);
        EXPECT_TRUE(keptAside(path).isEmpty());
        const QString said = path + QStringLiteral(" cannot be used (it is a symbolic link to ") + c.target + QStringLiteral(", ")
            + QLatin1String(c.said);
        EXPECT_TRUE(logs.contains(said)) << qPrintable(logs.messages(QStringLiteral("UserDefaults")).join(QLatin1Char('\n')));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::remove(path + QStringLiteral(".saved")));
    }
}

TEST(UserDefaults, ALinkInPlaceOfTheLockFileIsNotFollowedAndNothingIsWrittenWithoutTheLock)
{
    ASSERT_TRUE(QDir().mkpath(paths::userDefaultsDirectory()));
    const QString elsewhere = test::dataHome() + QStringLiteral("/created-by-us");
    ASSERT_TRUE(QDir().mkpath(test::dataHome()));
    ASSERT_TRUE(QFile::link(elsewhere, domainFile() + QStringLiteral(".lock")));
    const QByteArray original = R"({"kept":true})";
    writeRaw(domainFile(), original);
    test::LogCapture logs;
    {
        UserDefaults defaults(domainFile());
        defaults.setBool(QStringLiteral("a"), true);
        defaults.setBool(QStringLiteral("b"), true);
        EXPECT_EQ(defaults.boolean(QStringLiteral("b")), true) << "the values stay in memory";
    }
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(domainFile() + QStringLiteral(".lock")).isSymLink());
    EXPECT_EQ(readRaw(domainFile()), original);
    const QStringList lines = logs.messages(QStringLiteral("UserDefaults"));
    ASSERT_EQ(lines.size(), 2) << "one line per refused write";
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("cannot write user defaults ") + domainFile())) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[0].contains(domainFile() + QStringLiteral(".lock is a symbolic link"))) << qPrintable(lines[0]);
}

TEST(UserDefaults, KeepCopyOfFileCopiesTheFileAsItIsOnceAndLeavesItInUse)
{
    UserDefaults memory;
    EXPECT_EQ(memory.keepCopyOfFile(QStringLiteral("why")), std::nullopt);
    UserDefaults defaults(domainFile());
    EXPECT_EQ(defaults.keepCopyOfFile(QStringLiteral("why")), std::nullopt) << "no file yet";

    defaults.setString(QStringLiteral("history"), QStringLiteral("h"));
    defaults.setData(QStringLiteral("doc"), "damaged");
    const QByteArray original = readRaw(domainFile());
    test::LogCapture logs;
    const auto copy = defaults.keepCopyOfFile(QStringLiteral("the document cannot be decoded"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(readRaw(*copy), original);
    EXPECT_EQ(permissionModeOf(*copy), mode_t(0600));
    EXPECT_EQ(readRaw(domainFile()), original) << "copied, not moved";
    EXPECT_TRUE(logs.contains(QStringLiteral("the document cannot be decoded; a copy of the file is kept as ") + *copy));
    EXPECT_EQ(defaults.keepCopyOfFile(QStringLiteral("again")), copy) << "the same bytes are kept once";
    EXPECT_EQ(keptAside(domainFile()).size(), 1);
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

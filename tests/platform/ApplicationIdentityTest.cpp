/*
 * Checks how a process is traced to the desktop entry of its application, over a made-up process
 * tree and a temporary folder of desktop files. The fixture writes the entries, indexes them and
 * gives the index and the process table to the resolver. The tests then write the files of single
 * processes, ask identify() or identifyLaunched(), and compare both the desktop id and the source
 * that yielded it. The cgroup parser is a static function and is tested on plain text first.
 * Entries have to be on disk before the index is built, or a rescan has to follow.
 */
#include "platform/ApplicationIdentity.h"

#include "platform/proc/LinuxProcessTable.h"
#include "support/ProcFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace orvo;
using namespace orvo::test;
using Source = ApplicationIdentity::Source;
using Kind = ApplicationIdentityResolver::CgroupUnit::Kind;

namespace {

class ApplicationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        apps_ = dir_.path() + QStringLiteral("/applications");
        QDir().mkpath(apps_);
        // The entries differ in the hints they offer: some have a StartupWMClass, others can be
        // matched only by id, name or program. A new entry can change the outcome of the tables
        // below if it shares one of these with an existing one.
        entry("org.mozilla.firefox", "Name=Firefox\nExec=firefox %u\nStartupWMClass=firefox\n");
        entry("org.gnome.Terminal", "Name=Terminal\nExec=gnome-terminal\n");
        entry("google-chrome", "Name=Google Chrome\nExec=/usr/bin/google-chrome-stable %U\nStartupWMClass=Google-chrome\n");
        entry("org.gnome.Nautilus", "Name=Files\nExec=nautilus --new-window %U\n");
        entry("code", "Name=Visual Studio Code\nExec=/usr/share/code/code --unity-launch %F\n");
        entry("firefox_firefox", "Name=Firefox (snap)\nExec=/snap/bin/firefox %u\n");
        // Its program is an interpreter that any script may run under, so a process running
        // python3 must not be taken for this tool.
        entry("script-tool", "Name=Script Tool\nExec=python3 /opt/tool.py\n");
        // As the interpreter's package installs it: hidden from menus, matched by the program alone.
        entry("python3.11", "Name=Python (v3.11)\nExec=/usr/bin/python3.11\nNoDisplay=true\n");
        index_ = std::make_unique<DesktopEntryIndex>(QStringList{apps_});
        table_ = std::make_unique<LinuxProcessTable>(proc_.root(), proc_.cgroupRoot());
        // Built over the two objects above by reference, so both have to outlive it; the member
        // order at the end of the class sees to that.
        resolver_ = std::make_unique<ApplicationIdentityResolver>(*index_, *table_);
    }

    // Returns nothing because ASSERT_TRUE leaves the function with a bare return. The body holds
    // only the keys that follow the group header and the type. The file is closed, and so flushed,
    // when `f` goes out of scope.
    void entry(const char* id, const char* body)
    {
        QFile f(apps_ + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".desktop"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Desktop Entry]\nType=Application\n") + body);
    }

    // A process with the given files; environment entries are "NAME=value".
    void process(pid_t pid, const QByteArray& cgroup = {}, const QList<QByteArray>& environment = {},
                 const std::optional<QByteArray>& exe = {}, const QByteArray& flatpakInfo = {})
    {
        ProcFixture::Process p;
        p.pid = pid;
        p.exe = exe;
        proc_.write(p);
        // "0::" marks the line of the unified hierarchy. With an empty argument no cgroup file is
        // written here.
        if (!cgroup.isEmpty())
            proc_.writeFile(pid, "cgroup", "0::" + cgroup + "\n");
        QByteArray environ;
        // Each entry ends in a NUL byte, as in the kernel's environ file; the variables would run
        // together without it.
        for (const QByteArray& e : environment)
            environ += e + '\0';
        // Written even when there are no variables, so that the resolver meets an empty
        // environment and not a missing file.
        proc_.writeFile(pid, "environ", environ);
        if (!flatpakInfo.isEmpty()) {
            // The sandbox's information file is looked up below the process's own root, and that
            // folder has to exist before the file can be written.
            QDir().mkpath(proc_.pidDir(pid) + QStringLiteral("/root"));
            proc_.writeFile(pid, "root/.flatpak-info", flatpakInfo);
        }
    }

    QTemporaryDir dir_;
    QString apps_;
    ProcFixture proc_;
    std::unique_ptr<DesktopEntryIndex> index_;
    std::unique_ptr<LinuxProcessTable> table_;
    // Declared last and so destroyed first, before the index and the table it refers to.
    std::unique_ptr<ApplicationIdentityResolver> resolver_;
};

TEST(ApplicationIdentityCgroup, ReadsTheDeepestUnit)
{
    // An unset kind means that no application unit is to be found; the ids are the candidates in
    // the order expected from the parser.
    struct Case {
        const char* cgroup;
        std::optional<Kind> kind;
        QStringList ids;
    };
    const QString base = QStringLiteral("/user.slice/user-1000.slice/user@1000.service/app.slice/");
    // A snap's id joins the snap and the application, so snap.firefox.firefox gives
    // firefox_firefox. systemd writes a hyphen inside a name as \x2d, so
    // app-gnome-google\x2dchrome-99.scope is read as launcher gnome, name google-chrome and a
    // number that is dropped. The name without the launcher comes first and gnome-google-chrome
    // second, because the text alone cannot tell a launcher from the start of an id. Hook scopes,
    // plain slices and an empty name give nothing.
    const std::vector<Case> cases = {
        {"app-flatpak-org.mozilla.firefox-12345.scope", Kind::flatpak, {QStringLiteral("org.mozilla.firefox")}},
        {"snap.firefox.firefox-2b4c1a5e-0c3f-4d6a-9a6e-1f2e3d4c5b6a.scope", Kind::snap, {QStringLiteral("firefox_firefox")}},
        {"snap.firefox.firefox.1234.scope", Kind::snap, {QStringLiteral("firefox_firefox")}},
        {"snap.firefox.hook.configure-2b4c1a5e-0c3f-4d6a-9a6e-1f2e3d4c5b6a.scope", std::nullopt, {}},
        {"app-gnome-org.gnome.Terminal-4321.scope", Kind::systemd,
         {QStringLiteral("org.gnome.Terminal"), QStringLiteral("gnome-org.gnome.Terminal")}},
        {"app-org.kde.konsole-4321.scope", Kind::systemd, {QStringLiteral("org.kde.konsole")}},
        {"app-gnome-google\\x2dchrome-99.scope", Kind::systemd,
         {QStringLiteral("google-chrome"), QStringLiteral("gnome-google-chrome")}},
        {"app-org.gnome.Evolution\\x2dalarm\\x2dnotify@autostart.service", Kind::systemd,
         {QStringLiteral("org.gnome.Evolution-alarm-notify")}},
        {"vte-spawn-0f4e.scope", std::nullopt, {}},
        // A terminal's child in its own unit below the terminal's: the child's unit decides.
        {"app-gnome-org.gnome.Terminal-1.scope/tab-3.scope", std::nullopt, {}},
        {"app.slice", std::nullopt, {}},
        {"app-.scope", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto unit = ApplicationIdentityResolver::parseCgroup(base + QLatin1String(c.cgroup));
        // An assertion that stops the test, since the lines below read the unit and `c.kind`
        // without checking again.
        ASSERT_EQ(unit.has_value(), c.kind.has_value()) << c.cgroup;
        if (!unit)
            continue;
        EXPECT_EQ(unit->kind, *c.kind) << c.cgroup;
        EXPECT_EQ(unit->ids, c.ids) << c.cgroup;
    }
    // The full file form: the unified hierarchy's line wins over the legacy ones.
    const auto unit = ApplicationIdentityResolver::parseCgroup(
        QStringLiteral("12:pids:/other.scope\n1:name=systemd:/app-x-1.scope\n0::/app.slice/app-org.kde.konsole-4.scope\n"));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->ids, QStringList{QStringLiteral("org.kde.konsole")});
}

// The table runs through the sources from the strongest to the weakest. Several rows carry rival
// hints, so that they test the order as well as the match.
TEST_F(ApplicationIdentityTest, EachLinkOfTheChain)
{
    const QByteArray scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const QByteArray terminalFile = QFile::encodeName(apps_ + QStringLiteral("/org.gnome.Terminal.desktop"));
    struct Case {
        const char* what;
        pid_t pid;
        QByteArray cgroup;
        QList<QByteArray> environment;
        std::optional<QByteArray> exe;
        QByteArray flatpakInfo;
        // The fields of a hint are the GTK application id and then the two WM_CLASS strings, of
        // which StartupWMClass is matched against the second in these rows.
        std::vector<WindowHints> windows;
        // Unset together with `source` where the process must stay without an identity.
        std::optional<QString> id;
        std::optional<Source> source;
    };
    // Process 101 has a terminal's scope, launch variable and executable, yet its Flatpak
    // information wins. A Flatpak id stands even without an installed entry (102), while an
    // unknown GTK id is passed over (110). A launch variable counts when the pid beside it is the
    // process's own, as 106 in process 106, or when there is none (107); 42 in process 108 shows
    // that it was inherited. A hidden entry names a program without windows (118), but not one
    // whose window has a class of its own (117).
    const std::vector<Case> cases = {
        {"flatpak info, over every other hint", 101, scope + "app-gnome-org.gnome.Terminal-1.scope",
         {"GIO_LAUNCHED_DESKTOP_FILE=" + terminalFile}, QByteArray("/usr/bin/gnome-terminal"),
         "[Application]\nname=org.mozilla.firefox\n", {}, QStringLiteral("org.mozilla.firefox"), Source::flatpak},
        {"flatpak id without an exported entry", 102, {}, {}, {}, "[Application]\nname=com.example.Sandboxed\n", {},
         QStringLiteral("com.example.Sandboxed"), Source::flatpak},
        {"flatpak scope", 103, scope + "app-flatpak-org.mozilla.firefox-77.scope", {}, {}, {}, {},
         QStringLiteral("org.mozilla.firefox"), Source::flatpak},
        {"snap scope", 104, scope + "snap.firefox.firefox-2b4c1a5e-0c3f-4d6a-9a6e-1f2e3d4c5b6a.scope", {}, {}, {}, {},
         QStringLiteral("firefox_firefox"), Source::snap},
        {"systemd scope with a launcher, over the environment", 105, scope + "app-gnome-google\\x2dchrome-9.scope",
         {"GIO_LAUNCHED_DESKTOP_FILE=" + terminalFile}, {}, {}, {}, QStringLiteral("google-chrome"), Source::systemdUnit},
        {"a unit naming no installed entry falls through", 106, scope + "app-gnome-not.installed-3.scope",
         {"GIO_LAUNCHED_DESKTOP_FILE=" + terminalFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=106"}, {}, {}, {},
         QStringLiteral("org.gnome.Terminal"), Source::launchedDesktopFile},
        {"launched file named by its file name", 107, {}, {"GIO_LAUNCHED_DESKTOP_FILE=/elsewhere/code.desktop"}, {},
         {}, {}, QStringLiteral("code"), Source::launchedDesktopFile},
        {"a launch variable inherited from the launched parent is ignored", 108, {},
         {"GIO_LAUNCHED_DESKTOP_FILE=" + terminalFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=42"}, {}, {}, {}, std::nullopt,
         std::nullopt},
        {"GTK application id", 109, scope + "vte-spawn-1.scope", {}, QByteArray("/usr/bin/firefox"), {},
         {{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("firefox"), QStringLiteral("firefox")}},
         QStringLiteral("org.gnome.Nautilus"), Source::gtkApplicationId},
        {"unknown GTK id, then StartupWMClass", 110, {}, {}, {}, {},
         {{QStringLiteral("com.example.Unknown"), QStringLiteral("google-chrome"), QStringLiteral("Google-chrome")}},
         QStringLiteral("google-chrome"), Source::wmClass},
        {"StartupWMClass in another letter case", 111, {}, {}, {}, {},
         {{std::nullopt, std::nullopt, QStringLiteral("GOOGLE-CHROME")}}, QStringLiteral("google-chrome"), Source::wmClass},
        {"WM_CLASS against an id's last part", 112, {}, {}, {}, {},
         {{std::nullopt, QStringLiteral("nautilus"), QStringLiteral("Nautilus")}}, QStringLiteral("org.gnome.Nautilus"),
         Source::wmClass},
        {"WM_CLASS against the entry's name", 113, {}, {}, {}, {}, {{std::nullopt, QStringLiteral("x"), QStringLiteral("Files")}},
         QStringLiteral("org.gnome.Nautilus"), Source::wmClass},
        {"executable against Exec=", 114, {}, {}, QByteArray("/usr/share/code/code"), {},
         {{std::nullopt, QStringLiteral("unknown"), QStringLiteral("Unknown")}}, QStringLiteral("code"), Source::executable},
        {"an interpreter names no application", 115, {}, {}, QByteArray("/usr/bin/python3"), {}, {}, std::nullopt, std::nullopt},
        {"a hidden entry of the program names no window of a class of its own", 117, {}, {}, QByteArray("/usr/bin/python3.11"), {},
         {{std::nullopt, QStringLiteral("mytool"), QStringLiteral("MyTool")}}, std::nullopt, std::nullopt},
        {"a hidden entry of the program names it when nothing else does", 118, {}, {}, QByteArray("/usr/bin/python3.11"), {}, {},
         QStringLiteral("python3.11"), Source::executable},
        {"nothing at all", 116, {}, {}, {}, {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row has its own pid, so files left by an earlier row cannot supply a hint to a
        // later one.
        process(c.pid, c.cgroup, c.environment, c.exe, c.flatpakInfo);
        const auto identity = resolver_->identify(c.pid, c.windows);
        // Covers both directions: an identity that is missing and one that should not be there. In
        // the second case the message tells which id was found.
        ASSERT_EQ(identity.has_value(), c.id.has_value()) << c.what << (identity ? " got " + identity->desktopId.toStdString() : "");
        if (!identity)
            continue;
        EXPECT_EQ(identity->desktopId, *c.id) << c.what;
        EXPECT_EQ(identity->source, *c.source) << c.what;
    }
}

// A unit speaks for the process that started first in it. The others are told by their own windows
// or executable, and only without such a hint do they get the unit's application, marked as
// inherited.
TEST_F(ApplicationIdentityTest, AUnitIdentifiesItsFirstProcessAndTheOthersByTheirOwnHints)
{
    const QByteArray slice = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const QByteArray firefoxUnit = slice + "app-gnome-org.mozilla.firefox-7.scope";
    const QByteArray chromeUnit = slice + "app-gnome-google\\x2dchrome-8.scope";
    const QByteArray terminalUnit = slice + "app-gnome-org.gnome.Terminal-9.scope";
    // A unit whose cgroup tree cannot be read: its members are told by their parents.
    const QByteArray unreadUnit = slice + "app-org.gnome.Nautilus-10.scope";
    struct Member {
        pid_t pid;
        pid_t ppid;
        // Decides which member came first; the pid and the parent matter only when two are equal.
        std::uint64_t startTime;
        QByteArray cgroup;
        QByteArray exe;
        std::vector<WindowHints> windows;
        std::optional<QString> id;
        std::optional<Source> source;
        const char* what;
    };
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    const QString chrome = QStringLiteral("google-chrome");
    const QString terminal = QStringLiteral("org.gnome.Terminal");
    const QString nautilus = QStringLiteral("org.gnome.Nautilus");
    // The order of the rows is not the order of starting: 301 stands before 300 but started at
    // 1001 against 1000. In the Chrome unit 311 is first with 1990, ahead of 310 with 2000; 312
    // started at 1500 but sits in a scope of its own and does not compete. Processes 320, 321 and
    // 322 all started at 3000: 320 precedes 321 as its parent and 322 by its lower pid. Where the
    // tree is unread, 331 is a later member because its parent 330 is in the same unit.
    const std::vector<Member> members = {
        {301, 300, 1001, firefoxUnit, "/usr/share/code/code", {}, QStringLiteral("code"), Source::executable,
         "a later member with an executable of its own"},
        {300, 1, 1000, firefoxUnit, "/usr/bin/sh", {}, firefox, Source::systemdUnit, "the first member"},
        {302, 300, 1002, firefoxUnit, "/usr/bin/sh", {{QStringLiteral("org.gnome.Nautilus"), {}, {}}}, nautilus,
         Source::gtkApplicationId, "a later member with a window of its own"},
        {303, 300, 1003, firefoxUnit, "/usr/bin/python3", {}, firefox, Source::inheritedUnit,
         "a later member without hints of its own"},
        // Started first, in a group the unit made below itself.
        {311, 1, 1990, chromeUnit + "/helpers", "/usr/bin/sh", {}, chrome, Source::systemdUnit,
         "the first member, in a sub-group"},
        {310, 1, 2000, chromeUnit, "/usr/bin/sh", {}, chrome, Source::inheritedUnit, "a member started after it"},
        // A unit of its own below the unit: not one of its members.
        {312, 1, 1500, chromeUnit + "/tab-1.scope", "/usr/bin/sh", {}, std::nullopt, std::nullopt, "a nested unit"},
        // Started in one clock tick: the parent first, else the lower pid.
        {321, 320, 3000, terminalUnit, "/usr/bin/sh", {}, terminal, Source::inheritedUnit, "a child of the same tick"},
        {320, 1, 3000, terminalUnit, "/usr/bin/sh", {}, terminal, Source::systemdUnit, "the parent of the same tick"},
        {322, 1, 3000, terminalUnit, "/usr/bin/sh", {}, terminal, Source::inheritedUnit, "a higher pid of the same tick"},
        {330, 1, 4000, unreadUnit, "/usr/bin/sh", {}, nautilus, Source::systemdUnit, "unread tree, parent elsewhere"},
        {331, 330, 4001, unreadUnit, "/usr/bin/sh", {}, nautilus, Source::inheritedUnit, "unread tree, parent in the unit"},
    };
    // Gathers the pids by cgroup, since each group's member list is written in one go with all its
    // processes.
    std::map<QByteArray, std::vector<pid_t>> procs;
    for (const Member& m : members) {
        proc_.write({.pid = m.pid, .ppid = m.ppid, .startTime = m.startTime, .exe = m.exe});
        proc_.writeCgroup(m.pid, m.cgroup);
        // Leaving these processes out means that no member list is written for their unit, which
        // is what makes its tree unreadable.
        if (!m.cgroup.startsWith(unreadUnit))
            procs[m.cgroup].push_back(m.pid);
    }
    for (const auto& [cgroup, pids] : procs)
        proc_.writeCgroupProcs(cgroup, pids);

    // A second loop, because the answer for one process depends on its siblings: all of them and
    // their member lists have to be in place before the first question.
    for (const Member& m : members) {
        SCOPED_TRACE(m.what);
        const auto identity = resolver_->identify(m.pid, m.windows);
        ASSERT_EQ(identity.has_value(), m.id.has_value()) << (identity ? identity->desktopId.toStdString() : "");
        if (!identity)
            continue;
        EXPECT_EQ(identity->desktopId, *m.id);
        EXPECT_EQ(identity->source, *m.source);
        // An inherited unit is not the process's own: it neither makes a launch identity nor
        // counts as evidence on the process.
        const bool inherited = m.source == Source::inheritedUnit;
        // A GTK id is a property of a window, so it does not rest on the process either. In this
        // table that leaves the unit's first member and the match by executable, such as 301.
        EXPECT_EQ(identity->restsOnTheProcess(), !inherited && m.source != Source::gtkApplicationId);
        const auto launched = resolver_->identifyLaunched(m.pid);
        // Being launched is stricter than resting on the process: 301 is known by its executable,
        // yet has no launch identity.
        EXPECT_EQ(launched.has_value(), m.source == Source::systemdUnit);
    }
}

// Also shows that a launched file is matched by its file name: the path in the variable lies in
// another folder, and the entry found is the one in the indexed folder.
TEST_F(ApplicationIdentityTest, IdentityCarriesTheEntryAndItsLocalizedName)
{
    entry("org.example.Localized", "Name=Editor\nName[de]=Bearbeiter\nExec=editor\n");
    // The index keeps the texts of the process's language.
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    // Has to run while the variable is set, and also because the entry was written after the index
    // was built.
    index_->rescan();
    // Restored at once so that later tests see the locale they started with. A null array means
    // the variable was not set, and then it is removed instead of being set to an empty text.
    saved.isNull() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", saved);
    process(200, {}, {"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Localized.desktop"});
    const auto identity = resolver_->identify(200);
    // Both parts are checked before use: an identity can exist without an entry, as for a Flatpak
    // application that exports none.
    ASSERT_TRUE(identity && identity->entry);
    EXPECT_EQ(identity->entry->path, apps_ + QStringLiteral("/org.example.Localized.desktop"));
    // A full locale name finds the text of its bare language, de_DE.UTF-8 leading to Name[de].
    // There is no French name, so the next line gets the plain one.
    EXPECT_EQ(identity->localizedName(QStringLiteral("de_DE.UTF-8")), QStringLiteral("Bearbeiter"));
    EXPECT_EQ(identity->localizedName(QStringLiteral("fr")), QStringLiteral("Editor"));
    // Launched-only identity ignores windows and executables.
    process(201, {}, {}, QByteArray("/usr/share/code/code"));
    EXPECT_TRUE(resolver_->identify(201).has_value());
    EXPECT_FALSE(resolver_->identifyLaunched(201).has_value());
}

} // namespace

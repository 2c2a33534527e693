// The installer script against a staging root, its polkit action, and the client side of install,
// repair and the start-up version check.
#include "Shared/HelperInstallation.h"
#include "helperclient/HelperToolClient.h"
#include "appcore/ShellWindowPresenting.h"
#include "helperclient/HelperInstallPrompt.h"
#include "helperclient/HelperToolInstaller.h"
#include "platform/BuildInfo.h"
#include "platform/NotificationCenter.h"
#include "support/FakeDBusService.h"
#include "support/FakeHelperToolClient.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/ManualScheduler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

using test::FakeHelperToolClient;

const QString kLabel = QString::fromLatin1(helperinstallation::kLabel);

// Makes missing folders and replaces an existing file; the default mode is 0644. It returns void
// because ASSERT_TRUE may only be used in such a function, and a failed open ends this helper, not
// the calling test.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Set after writing, so the mode is exact whatever umask the test runs under.
    file.setPermissions(permissions);
}

// Every file and link under a root with its mode (and link target), for comparing trees.
std::map<QString, QString> tree(const QString& root)
{
    std::map<QString, QString> out;
    // Subfolders and hidden entries count too, and System is needed for links whose target does
    // not exist: the enabled unit's link names a path without the staging root, so it may lead
    // nowhere.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a link itself instead of following it.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        // Octal mode with the file type in front, then the owner: "100644 0" is a regular file of
        // root with mode 0644, "40755 0" a folder, "120777 0" a link. Contents are not part of the
        // picture, so equal trees can differ in them.
        QString what = QString::number(st.st_mode, 8) + QLatin1Char(' ') + QString::number(st.st_uid);
        if (S_ISLNK(st.st_mode))
            what += QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        // The root is cut off but the slash stays: /tmp/x/root/etc/group becomes /etc/group, which
        // compares directly with the paths the client uses.
        out[path.mid(root.size())] = what;
    }
    return out;
}

// Builds a package folder and a small system tree side by side in a temporary folder and runs the
// installer on them as root. The runs pass --root, so their results are looked for in that tree
// and not on the machine.
class HelperInstallScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Owner checks and chown need uid 0; a skip here also skips the bodies of the tests that
        // use this fixture.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the installer runs as root";
        package = dir.path() + QStringLiteral("/package");
        root = dir.path() + QStringLiteral("/root");
        const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        writeFile(package + QStringLiteral("/orvo-helper"), "#!/bin/sh\n", exec);
        for (const auto* unit : {".service", ".socket"}) {
            QFile source(QStringLiteral(ORVO_HELPER_UNIT_DIR "/") + kLabel + QLatin1String(unit));
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            writeFile(package + QLatin1Char('/') + kLabel + QLatin1String(unit), source.readAll());
        }
        // alice has uid 1000, the user id that install() passes. The group file has no orvo group,
        // so the installer has to add it.
        writeFile(root + QStringLiteral("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
        writeFile(root + QStringLiteral("/etc/group"), "root:x:0:\nalice:x:1000:\n");
        writeFile(root + QStringLiteral("/etc/shadow"), "", QFile::ReadOwner | QFile::WriteOwner);
        writeFile(root + QStringLiteral("/etc/gshadow"), "", QFile::ReadOwner | QFile::WriteOwner);
    }

    // Returns the exit code and leaves the text of the latest run in `output`. Both channels are
    // merged, so a refusal is found there whichever stream carried it.
    int runInstaller(QStringList arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                     const QString& script = QStringLiteral(ORVO_HELPER_INSTALL_SCRIPT))
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(script, arguments);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(process.waitForFinished(60000));
        output = QString::fromUtf8(process.readAll());
        return process.exitCode();
    }
    int install(const QString& action = QStringLiteral("install"))
    {
        return runInstaller({QStringLiteral("--root"), root, QStringLiteral("--user-id"), QStringLiteral("1000"), QStringLiteral("--package"), package, action});
    }

    QTemporaryDir dir;
    QString package;
    QString root;
    QString output;
};

TEST_F(HelperInstallScriptTest, InstallWritesExactlyTheInstallationAndRepairLeavesTheSameTree)
{
    const auto before = tree(root);
    ASSERT_EQ(install(), 0) << output.toStdString();
    auto after = tree(root);
    // The files it adds, with their modes; the user database's own backups are groupadd's.
    std::map<QString, QString> added;
    // Looks at new paths only. Files that were there before may change in content, and the group
    // file is read separately below.
    for (const auto& [path, what] : after)
        if (!before.count(path) && !path.endsWith(QLatin1Char('-')))
            added[path] = what;
    // Exactly where the client looks: the configured folders, with any folder above them that the
    // tree did not have yet.
    const auto location = HelperToolClient::Location::system();
    const QString unitFolder = QFileInfo(location.unitPath).path();
    std::map<QString, QString> expected{
        {location.executablePath, QStringLiteral("100755 0")},
        {location.unitPath, QStringLiteral("100644 0")},
        {unitFolder + QLatin1Char('/') + kLabel + QStringLiteral(".socket"), QStringLiteral("100644 0")},
        // Enabling is the administrator's state: systemd keeps its link in /etc, to the package's unit.
        {QStringLiteral("/etc/systemd/system/sockets.target.wants/") + kLabel + QStringLiteral(".socket"),
         QStringLiteral("120777 0 -> ") + unitFolder + QLatin1Char('/') + kLabel + QStringLiteral(".socket")},
        {QString::fromLatin1(helperinstallation::kConfigPath), QStringLiteral("100644 0")},
    };
    // Loops over a copy because the body adds to `expected`. From each file it climbs to the top
    // and adds the folders that were missing: for /etc/orvo/helper.conf that is /etc/orvo, but not
    // /etc, which SetUp created along with passwd.
    for (auto [path, what] : std::map<QString, QString>(expected))
        for (QString folder = QFileInfo(path).path(); folder != QStringLiteral("/"); folder = QFileInfo(folder).path())
            if (!before.count(folder))
                expected[folder] = QStringLiteral("40755 0");
    EXPECT_EQ(added, expected);

    QFile group(root + QStringLiteral("/etc/group"));
    ASSERT_TRUE(group.open(QIODevice::ReadOnly));
    EXPECT_TRUE(group.readAll().contains("\norvo:x:")) << "the group exists";
    group.close();
    ASSERT_TRUE(group.open(QIODevice::ReadOnly));
    const QByteArray groups = group.readAll();
    // alice's own line, "alice:x:1000:", does not match this; a match needs a line that ends with
    // her as its member, which shows that uid 1000 was resolved to the name.
    EXPECT_TRUE(groups.contains(":alice\n")) << groups.toStdString();
    QFile conf(root + QStringLiteral("/etc/orvo/helper.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    // Line feeds on both sides make it a whole line, so allowed_uid=10001 would not match.
    EXPECT_TRUE(conf.readAll().contains("\nallowed_uid=1000\n"));

    // Repair and a second installation run on a tree that is already complete; modes, owners and
    // link targets must come out the same, with no path added or lost.
    ASSERT_EQ(install(QStringLiteral("repair")), 0) << output.toStdString();
    EXPECT_EQ(tree(root), after);
    ASSERT_EQ(install(), 0) << output.toStdString();
    EXPECT_EQ(tree(root), after);
}

TEST_F(HelperInstallScriptTest, RefusesFilesOthersCouldHaveWrittenAndCallerChosenPathsThroughPkexec)
{
    // The write bit for others is what the installer must object to here; the owner and the folder
    // are still root's.
    QFile::setPermissions(package + QStringLiteral("/orvo-helper"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    EXPECT_NE(install(), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("refusing"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + HelperToolClient::Location::system().executablePath));

    QFile::setPermissions(package + QStringLiteral("/orvo-helper"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A package folder the user owns is refused too.
    ASSERT_EQ(::chown(QFile::encodeName(package).constData(), 1000, 1000), 0);
    // The file's mode is in order again, so the refusal can only come from the folder's owner.
    EXPECT_NE(install(), 0);
    ASSERT_EQ(::chown(QFile::encodeName(package).constData(), 0, 0), 0);

    auto environment = QProcessEnvironment::systemEnvironment();
    // pkexec sets PKEXEC_UID to the id of the user who called it. With it in the environment, the
    // installer must take no root folder from the command line; without it, as in install(), the
    // same option is accepted.
    environment.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("1000"));
    EXPECT_NE(runInstaller({QStringLiteral("--root"), root, QStringLiteral("install")}, environment), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("not taken through pkexec"))) << output.toStdString();
    EXPECT_NE(runInstaller({QStringLiteral("--root"), root, QStringLiteral("--user-id"), QStringLiteral("0"), QStringLiteral("--package"), package,
                            QStringLiteral("install")}),
              0);
    EXPECT_NE(runInstaller({QStringLiteral("--root"), root, QStringLiteral("--user-id"), QStringLiteral("4242"), QStringLiteral("--package"), package,
                            QStringLiteral("install")}),
              0)
        << "a user the tree does not know";
}

// An unreadable file gives an empty string, so the contains() checks that follow fail with a
// message instead of stopping the test.
QString textOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What `cmake --install` puts in place, into a staging folder, and then what the installed
// installer puts on a staging root: every file lies where the client, the units and polkit look.
TEST_F(HelperInstallScriptTest, CmakeInstallAndTheInstallerPutTheHelperWhereTheClientLooks)
{
    QTemporaryDir stage;
    QProcess cmake;
    auto environment = QProcessEnvironment::systemEnvironment();
    // cmake --install puts DESTDIR in front of the configured paths, so the files land in the
    // stage folder while the paths written inside the units stay the final ones.
    environment.insert(QStringLiteral("DESTDIR"), stage.path());
    cmake.setProcessEnvironment(environment);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // The helper component alone is installed first, so the checks up to the prefix prove that it
    // is complete without the rest of the program.
    cmake.start(QStringLiteral(ORVO_CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(ORVO_BUILD_DIR), QStringLiteral("--component"),
                                                     QStringLiteral("helper")});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
    const QString staged = stage.path();

    const auto location = HelperToolClient::Location::system();
    EXPECT_TRUE(QFileInfo(staged + location.unitPath).isFile()) << location.unitPath.toStdString();
    EXPECT_TRUE(QFileInfo(staged + location.executablePath).isExecutable()) << location.executablePath.toStdString();
    // The service starts that very executable with the installed sampler, on the client's socket.
    const QString netsample = QString::fromLatin1(helperinstallation::kNetsamplePath);
    EXPECT_TRUE(QFileInfo(staged + netsample).isExecutable());
    const QString service = textOf(staged + location.unitPath);
    // The blank after the path ends it, so a longer path that starts the same would not match; the
    // line feed after the sampler's path does the same below.
    EXPECT_TRUE(service.contains(QStringLiteral("\nExecStart=") + location.executablePath + QLatin1Char(' '))) << service.toStdString();
    EXPECT_TRUE(service.contains(QStringLiteral(" --netsample ") + netsample + QLatin1Char('\n'))) << service.toStdString();
    const QString socket = textOf(staged + QFileInfo(location.unitPath).path() + QLatin1Char('/') + kLabel + QStringLiteral(".socket"));
    // systemd listens on the address in the socket unit and the client connects to
    // location.socketPath; the helper is unreachable unless both are the same text.
    EXPECT_TRUE(socket.contains(QStringLiteral("\nListenStream=") + location.socketPath + QLatin1Char('\n'))) << socket.toStdString();
    // pkexec runs the installer the client names, under the installed action.
    const QString installer = HelperToolInstaller::Commands::system().installer;
    EXPECT_TRUE(QFileInfo(staged + installer).isExecutable()) << installer.toStdString();
    const QString policy = textOf(staged + QString::fromLatin1(helperinstallation::kPolkitActionDirectory) + QStringLiteral("/com.brumix.Orvo.helper.policy"));
    // pkexec looks for the action whose exec.path annotation equals the program it is asked to
    // run, and falls back on its general action when none does.
    EXPECT_TRUE(policy.contains(QStringLiteral("\"org.freedesktop.policykit.exec.path\">") + installer + QStringLiteral("</annotate>")))
        << policy.toStdString();

    // A package's places under the prefix: the units where systemd reads a package's units (not the
    // administrator's /etc/systemd/system), the root-only sampler beside the helper.
    const QString prefix = QStringLiteral(ORVO_INSTALL_PREFIX);
    EXPECT_EQ(QFileInfo(location.unitPath).path(), prefix + QStringLiteral("/lib/systemd/system"));
    EXPECT_EQ(netsample, QStringLiteral(ORVO_INSTALL_LIBEXECDIR "/orvo/orvo-netsample"));
    // The rest of the program staged beside it: nothing outside the prefix but polkit's action, and
    // the sampler is no command on the PATH.
    cmake.start(QStringLiteral(ORVO_CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(ORVO_BUILD_DIR), QStringLiteral("--component"),
                                                     QStringLiteral("Unspecified")});
    // This run keeps the DESTDIR environment and adds to the same stage, so the loop below sees
    // the files of both components.
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
    const QString polkit = QString::fromLatin1(helperinstallation::kPolkitActionDirectory);
    for (QDirIterator it(staged, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next().mid(staged.size());
        EXPECT_TRUE(path.startsWith(prefix + QLatin1Char('/')) || path.startsWith(polkit + QLatin1Char('/'))) << path.toStdString();
        EXPECT_FALSE(path.startsWith(QStringLiteral("/etc/"))) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(staged + prefix + QStringLiteral("/bin/orvo-netsample")));
    EXPECT_TRUE(QFileInfo(staged + prefix + QStringLiteral("/bin/orvo")).isExecutable());

    // The installed installer, from the installed package copies, fills a root where the client looks.
    const QString packageCopies = staged + QString::fromLatin1(helperinstallation::kPackageDirectory);
    // Runs the staged copy of the script, not the one the fixture uses by default, on the
    // fixture's root. Its owner check is met because cmake ran as root here and the staged files
    // belong to root.
    ASSERT_EQ(runInstaller({QStringLiteral("--root"), root, QStringLiteral("--user-id"), QStringLiteral("1000"), QStringLiteral("--package"),
                            packageCopies, QStringLiteral("install")},
                           QProcessEnvironment::systemEnvironment(), staged + installer),
              0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo(root + location.unitPath).isFile());
    EXPECT_TRUE(QFileInfo(root + location.executablePath).isExecutable());
    EXPECT_TRUE(QFileInfo(root + QString::fromLatin1(helperinstallation::kConfigPath)).isFile());

    // Another prefix than the configured one would leave a helper that nothing finds: refused,
    // with the way out, before anything is copied.
    QTemporaryDir elsewhere;
    // Back to an environment without the DESTDIR added above, so that --prefix leads straight into
    // `elsewhere` and the folder shows whether something was copied.
    cmake.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    cmake.start(QStringLiteral(ORVO_CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(ORVO_BUILD_DIR), QStringLiteral("--prefix"),
                                                     elsewhere.path(), QStringLiteral("--component"), QStringLiteral("helper")});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    EXPECT_NE(cmake.exitCode(), 0);
    // The message must name the configure option together with the wanted folder: the paths the
    // client looks at are fixed when the build is configured, so another prefix needs a new
    // configuration.
    EXPECT_TRUE(cmake.readAll().contains("-DCMAKE_INSTALL_PREFIX=" + QFile::encodeName(elsewhere.path())));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(HelperPolicyTest, PolicyValidatesAgainstThePolkitDtd)
{
    const QString dtd = QStringLiteral("/usr/share/polkit-1/policyconfig-1.dtd");
    if (!QFileInfo::exists(dtd))
        GTEST_SKIP() << "polkit's DTD is not installed";
    QProcess xmllint;
    xmllint.setProcessChannelMode(QProcess::MergedChannels);
    // --noout keeps the document itself out of the output and --dtdvalid checks it against the
    // local DTD; the exit status is 0 only for a valid file.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--dtdvalid"), dtd, QStringLiteral(ORVO_HELPER_POLICY_FILE)});
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAll().toStdString();
    QFile policy(QStringLiteral(ORVO_HELPER_POLICY_FILE));
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    const QByteArray text = policy.readAll();
    EXPECT_TRUE(text.contains("<action id=\"com.brumix.Orvo.helper.install\">"));
    // An administrator's password is asked for, and polkit keeps the authorization for a short
    // while, so a repair soon after an installation may not ask again.
    EXPECT_TRUE(text.contains("<allow_active>auth_admin_keep</allow_active>"));
    // Only the end of the path is compared, since the folders before it depend on the configured
    // prefix.
    EXPECT_TRUE(text.contains("orvo/orvo-helper-install</annotate>"));
}

// The client side: pkexec stands in as a script that records its arguments and exits as told.
class HelperToolInstallerTest : public ::testing::Test {
protected:
    // The script writes its arguments to "args", replacing the last ones, and appends a line to
    // "runs", then reads its exit status from "status". These files are how a test steers a run
    // and sees what was started; %1 is replaced by the temporary folder.
    void SetUp() override
    {
        // A failure's error output is the installer's refusal, or what the file "stderr" holds.
        const QString script = QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/args'\necho \"$@\" >> '%1/runs'\nstatus=$(cat '%1/status')\n"
                                              "if [ -f '%1/stderr' ]; then cat '%1/stderr' >&2\n"
                                              "elif [ \"$status\" != 0 ]; then echo 'orvo-helper-install: refusing /x' >&2; fi\nexit $status\n")
                                   .arg(dir.path());
        writeFile(dir.path() + QStringLiteral("/pkexec"), script.toUtf8(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setStatus(0);
    }
    // Read by the script at each run, so a test can change it between two runs.
    void setStatus(int status) { writeFile(dir.path() + QStringLiteral("/status"), QByteArray::number(status)); }
    // The installer runs so far, one line each.
    int runs()
    {
        QFile file(dir.path() + QStringLiteral("/runs"));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    QString arguments()
    {
        QFile file(dir.path() + QStringLiteral("/args"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    // Returns nothing for success and the error's text for failure. The outer optional tells when
    // the task has ended.
    std::optional<QString> run(QCoro::Task<void> task)
    {
        auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
        [](QCoro::Task<void> t, auto into) -> QCoro::Task<void> {
            try {
                co_await t;
                *into = std::optional<QString>();
            } catch (const std::exception& e) {
                *into = std::optional<QString>(QString::fromUtf8(e.what()));
            }
        }(std::move(task), outcome);
        // A real child process is awaited here, so the event loop has to run; no virtual clock is
        // involved.
        const bool ended = test::pumpEventsUntil([&] { return outcome->has_value(); });
        EXPECT_TRUE(ended);
        return outcome->value_or(std::nullopt);
    }

    QTemporaryDir dir;
    FakeHelperToolClient client;
};

TEST_F(HelperToolInstallerTest, InstallAndRepairRunTheFixedInstallerThroughPkexec)
{
    HelperToolInstaller installer({dir.path() + QStringLiteral("/pkexec"), QStringLiteral("/usr/libexec/orvo/orvo-helper-install")}, &client);
    EXPECT_EQ(run(installer.install()), std::nullopt);
    // "$@" leaves out the script's own name, so pkexec itself does not appear: it gets the
    // installer's path and the action, nothing more.
    EXPECT_EQ(arguments(), QStringLiteral("/usr/libexec/orvo/orvo-helper-install install"));
    EXPECT_EQ(run(installer.repair()), std::nullopt);
    EXPECT_EQ(arguments(), QStringLiteral("/usr/libexec/orvo/orvo-helper-install repair"));

    struct Case {
        int status;
        bool repair;
        const char* expected;
    };
    // 126 and 127 are the statuses pkexec itself exits with when the dialog is dismissed or the
    // authorization is not obtained; other non-zero ones belong to the installer and are named
    // after the action, installation or repair.
    for (const Case& c : {Case{126, false, "Authorization failed"}, Case{127, true, "Authorization failed"}, Case{1, false, "Operation failed: installation failed"}, Case{3, true, "Operation failed: repair failed"}}) {
        SCOPED_TRACE(c.status);
        setStatus(c.status);
        EXPECT_EQ(run(c.repair ? installer.repair() : installer.install()), QString::fromUtf8(c.expected));
    }
    const QString absent = dir.path() + QStringLiteral("/missing/pkexec");
    HelperToolInstaller missing({absent, QStringLiteral("/x")}, &client);
    EXPECT_EQ(run(missing.install()), QStringLiteral("Authorization failed: ") + absent + QStringLiteral(" is not installed"));
}

// pkexec is there but no polkit daemon answers it (none runs, or no system bus does): the user is
// told which service to start, not that the authorization failed, and not in pkexec's words.
TEST_F(HelperToolInstallerTest, WithoutARunningPolkitItSaysWhatToStart)
{
    HelperToolInstaller installer({dir.path() + QStringLiteral("/pkexec"), QStringLiteral("/usr/libexec/orvo/orvo-helper-install")}, &client);
    const QString told = QStringLiteral("Cannot ask for an administrator's password: the system's authorization service (polkit) is not "
                                        "running. Start it (as root: systemctl start polkit) and try again.");
    // The status is 127 in all three cases of this test; the error output is what tells a missing
    // polkit from a refusal.
    setStatus(127);
    for (const char* pkexecSays : {"Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
                                   "Error getting authority: Error initializing authority: Error calling StartServiceByName for "
                                   "org.freedesktop.PolicyKit1: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown\n"}) {
        SCOPED_TRACE(pkexecSays);
        writeFile(dir.path() + QStringLiteral("/stderr"), pkexecSays);
        const auto outcome = std::make_shared<std::optional<std::optional<QString>>>();
        // This variant hands the user's text back as a value; repair() below throws instead, and
        // what() carries the log's short wording for the same state.
        [](HelperToolInstaller& i, auto into) -> QCoro::Task<void> { *into = co_await i.installTellingWhyNot(); }(installer, outcome);
        ASSERT_TRUE(test::pumpEventsUntil([&] { return outcome->has_value(); }));
        EXPECT_EQ(**outcome, std::optional<QString>(told));
        EXPECT_EQ(run(installer.repair()), QStringLiteral("Authorization failed: the polkit authority is not running"));
    }
    // The user's refusal in the password dialog stays what it was.
    writeFile(dir.path() + QStringLiteral("/stderr"), "Error executing command as another user: Not authorized\n");
    // Same status 127, but this text does not speak of a missing authority, so the plain error is
    // what remains.
    EXPECT_EQ(run(installer.install()), QStringLiteral("Authorization failed"));
}

// What the settings window asks before it offers an installation: whether one can start at all.
TEST_F(HelperToolInstallerTest, SaysWhyNoInstallationCanStartWithoutPkexecOrTheInstaller)
{
    const QString pkexec = dir.path() + QStringLiteral("/pkexec");
    const QString installer = dir.path() + QStringLiteral("/orvo-helper-install");
    writeFile(installer, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Both programs exist here, so there is nothing to say against an installation; each case
    // below takes one of them away.
    EXPECT_EQ(HelperToolInstaller({pkexec, installer}, &client).whyItCannotInstall(), std::nullopt);
    const QString noPkexec = dir.path() + QStringLiteral("/missing/pkexec");
    EXPECT_EQ(HelperToolInstaller({noPkexec, installer}, &client).whyItCannotInstall(),
              QStringLiteral("Cannot ask for an administrator's password: pkexec is not installed (it comes with polkit)."));
    const QString noInstaller = dir.path() + QStringLiteral("/missing/orvo-helper-install");
    EXPECT_EQ(HelperToolInstaller({pkexec, noInstaller}, &client).whyItCannotInstall(),
              QStringLiteral("This copy of Orvo came without the helper's installer (%1): it comes with Orvo's package.").arg(noInstaller));
    EXPECT_EQ(runs(), 0) << "asking runs nothing";
}

TEST_F(HelperToolInstallerTest, TheNotificationOffersTheInstallationRunsItOnAClickAndTellsHowItWent)
{
    test::FakeUserNotificationCenter center;
    HelperToolInstaller installer({dir.path() + QStringLiteral("/pkexec"), QStringLiteral("/opt/orvo/orvo-helper-install")}, &client);
    HelperInstallPrompt prompt(&installer, &center);
    // Sends the default action for the given identifier, with the userInfo of the notification
    // added last, as a click on it would.
    const auto click = [&](const QString& identifier) {
        const auto& offered = center.added.back();
        center.didReceiveResponse.emit({UserNotificationCenter::defaultActionIdentifier(), identifier, {}, offered.userInfo});
    };

    prompt.offer({{QStringLiteral("isUpdate"), true}, {QStringLiteral("reason"), QStringLiteral("version_outdated")}});
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added[0].identifier, HelperInstallPrompt::offerIdentifier);
    EXPECT_EQ(center.added[0].title, QStringLiteral("Update Helper"));
    EXPECT_EQ(center.added[0].body, QStringLiteral("Requires Admin Password"));
    // The prompt hears the responses of the whole center and must pass over those for other
    // identifiers.
    click(QStringLiteral("another notification"));
    EXPECT_EQ(arguments(), QString()) << "nothing runs before the offer is clicked";

    click(HelperInstallPrompt::offerIdentifier);
    // Set on the click itself, before the event loop runs, so a second click can be told from a
    // first one.
    EXPECT_TRUE(prompt.isInstalling());
    ASSERT_TRUE(test::pumpEventsUntil([&] { return center.added.size() == 2; }));
    EXPECT_EQ(arguments(), QStringLiteral("/opt/orvo/orvo-helper-install install"));
    EXPECT_EQ(center.added[1].identifier, HelperInstallPrompt::resultIdentifier);
    EXPECT_EQ(center.added[1].title, QStringLiteral("Installed"));
    EXPECT_FALSE(center.deliveredIdentifiers().contains(HelperInstallPrompt::offerIdentifier)) << "the offer is taken away";

    // A failure says why, in the installer's own words too.
    setStatus(1);
    prompt.offer({});
    EXPECT_EQ(center.added[2].title, QStringLiteral("Install Helper"));
    click(HelperInstallPrompt::offerIdentifier);
    // The second click comes while the first run is still going, since no event loop turn lies
    // between the two.
    click(HelperInstallPrompt::offerIdentifier);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return center.added.size() == 4; }));
    EXPECT_EQ(center.added[3].title, QStringLiteral("Install Failed"));
    // The first line is the client's error, the second what the script wrote to its error output.
    EXPECT_EQ(center.added[3].body, QStringLiteral("Operation failed: installation failed\norvo-helper-install: refusing /x"));
    // A second click while it ran started nothing: the run offered next is the only one after it.
    setStatus(0);
    prompt.offer({});
    click(HelperInstallPrompt::offerIdentifier);
    // Waits for at least six and then checks for exactly six: three offers and three results. The
    // number of runs, 3, leaves no room for one from the extra click.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return center.added.size() >= 6; }));
    EXPECT_EQ(center.added[5].title, QStringLiteral("Installed"));
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(center.added.size(), 6u);

    // Without pkexec no password can be asked for, and the user is told that, not that the
    // authorization failed.
    test::FakeUserNotificationCenter elsewhere;
    HelperToolInstaller withoutPkexec({dir.path() + QStringLiteral("/missing/pkexec"), QStringLiteral("/x")}, &client);
    HelperInstallPrompt prompted(&withoutPkexec, &elsewhere);
    prompted.offer({});
    elsewhere.didReceiveResponse.emit(
        {UserNotificationCenter::defaultActionIdentifier(), HelperInstallPrompt::offerIdentifier, {}, elsewhere.added.back().userInfo});
    ASSERT_TRUE(test::pumpEventsUntil([&] { return elsewhere.added.size() == 2; }));
    EXPECT_EQ(elsewhere.added[1].title, QStringLiteral("Install Failed"));
    EXPECT_EQ(elsewhere.added[1].body, QStringLiteral("Cannot ask for an administrator's password: pkexec is not installed (it comes with polkit)."));
}

// Until the install window exists, the shell's answer to "ShowHelperToolInstall" is the offer.
TEST(HelperInstallPromptWiringTest, TheShellOffersTheInstallationByNotification)
{
    test::FakeUserNotificationCenter center;
    // The shell uses the current center, not one that is passed in. It is taken back before the
    // checks, as `center` is local and an ASSERT that returns early would otherwise leave a
    // dangling pointer.
    UserNotificationCenter::setCurrent(&center);
    ShellWindowPresenting().handleHelperToolInstallRequest({{QStringLiteral("isUpdate"), true}});
    UserNotificationCenter::setCurrent(nullptr);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added[0].identifier, HelperInstallPrompt::offerIdentifier);
    EXPECT_EQ(center.added[0].title, QStringLiteral("Update Helper"));
}

TEST(HelperToolTargetVersionTest, FallsBackToTheBuildVersionThenZero)
{
    EXPECT_EQ(HelperToolInstaller::targetVersion(BuildInfo({{QStringLiteral("OrvoHelperVersion"), QStringLiteral("2.3.10")},
                                                             {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}})),
              QStringLiteral("2.3.10"));
    EXPECT_EQ(HelperToolInstaller::targetVersion(BuildInfo({{QStringLiteral("CFBundleVersion"), QStringLiteral("7")}})), QStringLiteral("7"));
    // The 3 is a number and not text, so it does not count as a version and, with no build version
    // either, the result is 0.0.0.
    EXPECT_EQ(HelperToolInstaller::targetVersion(BuildInfo({{QStringLiteral("OrvoHelperVersion"), 3}})), QStringLiteral("0.0.0"));
}

TEST(HelperToolCheckAndUpgradeTest, AsksForTheInstallWindowWhenOutdatedOrSilent)
{
    test::ManualScheduler scheduler;
    FakeHelperToolClient client;
    HelperToolInstaller installer({QStringLiteral("/bin/false"), QStringLiteral("/x")}, &client);
    std::vector<QVariantMap> posted;
    auto observer = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ShowHelperToolInstall"),
                                                                    [&](const Notification& n) { posted.push_back(n.userInfo); });
    // Runs one check from a clean state and returns the reason it posted, or an empty string when
    // nothing was posted. The target version comes from the build info, which is swapped for the
    // length of the check.
    const auto check = [&](const char* installed, const char* target) {
        BuildInfo::setMainForTesting(BuildInfo({{QStringLiteral("OrvoHelperVersion"), QString::fromUtf8(target)}}));
        client.version = QString::fromUtf8(installed);
        posted.clear();
        installer.checkAndUpgrade();
        // 2.5 s takes in the client's time-out of 2 s, so a silent helper has been given up by
        // then.
        scheduler.advance(2.5);
        BuildInfo::setMainForTesting(std::nullopt);
        return posted.empty() ? QString() : posted[0].value(QStringLiteral("reason")).toString();
    };
    // 4 is below 10 as a number, so the helper is outdated; 2.4 further down is above 2.3.10
    // because its second part decides.
    EXPECT_EQ(check("2.3.4", "2.3.10"), QStringLiteral("version_outdated"));
    EXPECT_EQ(posted[0].value(QStringLiteral("isUpdate")), QVariant(true));
    EXPECT_EQ(check("2.3.4", "2.3.4"), QString());
    EXPECT_EQ(check("2.4", "2.3.10"), QString());
    // Compared as sent: the line feed makes it longer, so not lower.
    EXPECT_EQ(check("2.3.4\n", "2.3.4"), QString());

    // Takes the reply function and does not call it, so the call runs into the time-out.
    client.onVersion = [](auto) {};
    EXPECT_EQ(check("", "2.3.4"), QStringLiteral("unresponsive"));
    EXPECT_EQ(posted.size(), 1u);

    // A helper too busy to answer (another user's flood on its socket) is asked again later, and
    // never offered for repair however long the flood lasts.
    client.onVersion = [](FakeHelperToolClient::VersionReply reply) { reply(std::nullopt, std::make_exception_ptr(HelperToolError::busy())); };
    int askedBefore = client.versionCalls;
    EXPECT_EQ(check("", "2.3.4"), QString());
    // The first recheck lies beyond the 2.5 s that check() advances, so only the first question
    // has been asked.
    EXPECT_EQ(client.versionCalls, askedBefore + 1);
    scheduler.advance(HelperToolInstaller::kBusyRecheckSeconds * 3);
    // One question from check() and three rechecks, one for each kBusyRecheckSeconds.
    EXPECT_EQ(client.versionCalls, askedBefore + 4);
    EXPECT_TRUE(posted.empty());
    client.onVersion = nullptr;
    client.version = QStringLiteral("1");
    // Set again because check() cleared it, and the recheck now gets an answer to compare: 1 is
    // below 2.
    BuildInfo::setMainForTesting(BuildInfo({{QStringLiteral("OrvoHelperVersion"), QStringLiteral("2")}}));
    scheduler.advance(HelperToolInstaller::kBusyRecheckSeconds);
    BuildInfo::setMainForTesting(std::nullopt);
    ASSERT_EQ(posted.size(), 1u) << "once it answers, an outdated helper is offered as before";
    EXPECT_EQ(posted[0].value(QStringLiteral("reason")), QStringLiteral("version_outdated"));
    scheduler.advance(HelperToolInstaller::kBusyRecheckSeconds * 3);
    EXPECT_EQ(posted.size(), 1u) << "and the checks stop";

    client.installed = false;
    const int asked = client.versionCalls;
    EXPECT_EQ(check("1", "2"), QString());
    EXPECT_EQ(client.versionCalls, asked) << "nothing is asked of a helper that is not installed";
}

} // namespace
} // namespace orvo

// Qt Quick Test runner for the onboarding and start-up views: each view gets a real bridge over a
// view model whose desktop answers from a script, on virtual time the tests move through
// `desktop`.
#include "appcore/EditionConflictPreflight.h"
#include "helperclient/HelperToolClient.h"
#include "onboarding/HelperInstallBridge.h"
#include "onboarding/OnboardingBridge.h"
#include "onboarding/SettingsMigrationBridge.h"
#include "platform/Paths.h"
#include "platform/StringTables.h"
#include "settings/AppNotifications.h"
#include "support/ManualScheduler.h"

#include "QuickRender.h"

#include <QDateTime>
#include <QQmlContext>
#include <QTimeZone>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <cerrno>
#include <memory>

namespace orvo {

// Stands in for the desktop in the QML tests, which reach it as `desktop`. Each factory method
// builds a bridge whose closures capture this probe, so the flags set here steer bridges that
// already exist, and what they do comes back as the counts read below. QML gets a plain pointer;
// the probe owns the object until finish().
class OnboardingDesktopProbe : public QObject {
    Q_OBJECT

public:

    // A fresh onboarding with nothing granted.
    Q_INVOKABLE QObject* make(bool wayland)
    {
        // The closures read the probe's own members, so a grant or a waiting answer left by an
        // earlier test would reach the new model if it were not cleared here. The sample count
        // runs on.
        trusted = false;
        pending.clear();
        OnboardingViewModel::Desktop desktop;
        desktop.accessibilityGranted = [this] { return trusted; };
        desktop.waylandSession = wayland;
        // The tags in the name tell a view that shows it as plain text from one that interprets it
        // as markup.
        desktop.frontmostApplicationName = [] { return std::optional<QString>(QStringLiteral("Editor <b>beta</b>")); };
        desktop.askNotificationServer = [this](std::function<void(bool)> answer) { pending.push_back(std::move(answer)); };
        desktop.sendSampleNotification = [this] { ++samples; };
        return keep(std::make_unique<OnboardingBridge>(std::make_unique<OnboardingViewModel>(std::move(desktop))));
    }
    // "same", "other", "unknown", "pending", "identity", "folder", "readonly" (the data folder on a
    // read-only disk), "locklink" (no plain file where the lock file goes), "lockfailed" (the lock
    // call itself failed).
    Q_INVOKABLE QObject* blocked(const QString& which)
    {
        using K = StartupBlockReason::Kind;
        // "pending" has no branch below: it keeps this first value, and so does a word that
        // matches nothing.
        StartupBlockReason reason = StartupBlockReason::of(K::onboardingPending);
        FamilyLockOwnerRecord owner;
        owner.processIdentifier = 4242;
        if (which == QLatin1String("same"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::SameEditionHoldsFamilyLock{owner}});
        else if (which == QLatin1String("other"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::OtherEditionHoldsFamilyLock{owner}});
        else if (which == QLatin1String("unknown"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::UnknownFamilyLockOwner{}});
        else if (which == QLatin1String("identity"))
            reason = StartupBlockReason::of(K::missingIdentity);
        else if (which == QLatin1String("folder"))
            reason = StartupBlockReason::of(K::missingDataFolder);
        else if (which == QLatin1String("readonly"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::FamilyLockUnavailable{
                FamilyLockFailureReason::withErrno(FamilyLockFailureReason::Kind::lockDirectoryUnavailable, EROFS)}});
        else if (which == QLatin1String("locklink"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::FamilyLockUnavailable{
                FamilyLockFailureReason::of(FamilyLockFailureReason::Kind::lockTargetNotRegularFile)}});
        else if (which == QLatin1String("lockfailed"))
            reason = StartupBlockReason::conflict({EditionConflictBlockReason::FamilyLockUnavailable{
                FamilyLockFailureReason::withErrno(FamilyLockFailureReason::Kind::lockOperationFailed, EROFS)}});
        return keep(std::make_unique<StartupBlockedBridge>(reason, [this] { ++helps; }, [this] { ++quits; }));
    }
    Q_INVOKABLE QObject* rescue() { return keep(std::make_unique<PermissionRescueBridge>([this] { ++quits; }, [this] { ++resumes; })); }
    // An install whose authorisation is refused while `refuse` is set.
    Q_INVOKABLE QObject* helper(bool isUpdate)
    {
        return keep(std::make_unique<HelperInstallBridge>(
            isUpdate, HelperInstallBridge::Installer{[this]() -> QCoro::Task<void> {
                                                         // Counted before the refusal, so installCount()
                                                         // includes the attempts that fail.
                                                         ++installs;
                                                         // Read when the install runs, not when the bridge is
                                                         // made, so a test can refuse one attempt and let the
                                                         // next through on the same bridge.
                                                         if (refuse)
                                                             throw HelperToolError::authorizationFailed();
                                                         // Makes the lambda a coroutine, so that the error
                                                         // above travels in the task to whoever awaits it
                                                         // instead of leaving the call directly.
                                                         co_return;
                                                     },
                                                     [] { return QStringLiteral("pkexec: Request dismissed"); }}));
    }
    // An import offer of `count` candidates of the other edition, the newest first (the cloud store
    // has no folder here, so it never offers one);
    // an import succeeds while `importWorks` is set.
    Q_INVOKABLE QObject* migration(int count)
    {
        // Each offer starts with an empty record; `importWorks` keeps what the test last set.
        imports.clear();
        declines = 0;
        std::vector<SettingsMigrationCandidate> rows;
        // `count` has to be from 1 to 3: the first row is taken out below, which needs one to
        // exist, and the dates run out of months after the third.
        for (int i = 0; i < count; ++i) {
            SettingsMigrationCandidate candidate;
            candidate.id = i == 0 ? QStringLiteral("previous-edition-local") : QStringLiteral("older-%1").arg(i);
            candidate.source = SettingsMigrationSourceKind::previousEditionLocal;
            // Row 0 is dated 14 March 2025, row 1 14 February and row 2 14 January, which gives
            // the newest-first order.
            candidate.profile.updatedAt = Date::fromQDateTime(QDateTime(QDate(2025, 3 - i, 14), QTime(12, 0), QTimeZone::utc()));
            rows.push_back(candidate);
        }
        // Copied before the erase, which removes that row. With a count of 3, `rows` is left with
        // older-1 and older-2.
        const auto first = rows.front();
        rows.erase(rows.begin());
        return keep(std::make_unique<SettingsMigrationBridge>(
            first, rows,
            [this](const QString& id) {
                // The id is noted before the result is known, so importedIds() also lists imports
                // that failed.
                imports << id;
                return importWorks;
            },
            [this] { ++declines; }));
    }
    Q_INVOKABLE void setImportWorks(bool value) { importWorks = value; }
    Q_INVOKABLE QStringList importedIds() const { return imports; }
    Q_INVOKABLE int declineCount() const { return declines; }
    Q_INVOKABLE void setRefuse(bool value) { refuse = value; }
    Q_INVOKABLE int installCount() const { return installs; }
    Q_INVOKABLE int resumeCount() const { return resumes; }
    // Only changes what the next read returns; a model on its permission step notices at its next
    // poll, so the test has to advance the time as well.
    Q_INVOKABLE void setTrusted(bool value) { trusted = value; }
    Q_INVOKABLE void answerNotifications(bool answered)
    {
        // Taken out of the member first: an answer that makes the model ask again appends to
        // `pending`, which must not change under the loop. Such a new question waits for the next
        // call.
        auto answers = std::move(pending);
        pending.clear();
        for (auto& answer : answers)
            answer(answered);
    }
    Q_INVOKABLE void advance(double seconds) { scheduler_->advance(seconds); }
    Q_INVOKABLE void setLanguage(const QString& code)
    {
        // "en" is passed as no override at all, and this is how a test undoes an earlier language.
        StringTables::setOverrideLanguage(code == QLatin1String("en") ? std::nullopt : std::optional<QString>(code),
                                        AppNotifications::appLanguageDidChange);
    }
    Q_INVOKABLE int helpCount() const { return helps; }
    // The folder a blocked window names when it cannot be written.
    Q_INVOKABLE QString dataFolder() const { return paths::dataHome() + QStringLiteral("/Orvo"); }
    Q_INVOKABLE int quitCount() const { return quits; }
    Q_INVOKABLE int sampleCount() const { return samples; }

    // Has to run before the first bridge is made and before advance(), which uses the scheduler
    // without checking for it.
    void start() { scheduler_ = std::make_unique<test::ManualScheduler>(); }
    void finish()
    {
        // The bridges go first, because a model that is destroyed withdraws its scheduled work and
        // needs the scheduler for that.
        kept_.clear();
        scheduler_.reset();
    }

private:
    QObject* keep(std::unique_ptr<QObject> object)
    {
        // An object without a parent that an invokable method returns would otherwise belong to
        // the QML engine, whose garbage collector could delete it while `kept_` still owns it.
        QQmlEngine::setObjectOwnership(object.get(), QQmlEngine::CppOwnership);
        kept_.push_back(std::move(object));
        // The pointer stays good when the vector grows, since only the unique_ptr moves and not
        // the object.
        return kept_.back().get();
    }

    bool trusted = false;
    std::vector<std::function<void(bool)>> pending;
    int helps = 0;
    int quits = 0;
    int samples = 0;
    int resumes = 0;
    int installs = 0;
    bool refuse = false;
    bool importWorks = true;
    QStringList imports;
    int declines = 0;
    std::unique_ptr<test::ManualScheduler> scheduler_;
    // Declared after the scheduler so that it is destroyed before it, the same order as in
    // finish().
    std::vector<std::unique_ptr<QObject>> kept_;
};

// Qt Quick Test finds these slots by name: applicationAvailable() once the application exists,
// qmlEngineAvailable() before test code is loaded into the engine, and cleanupTestCase() after the
// tests.
class OnboardingQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        // Takes effect only if set before the first Quick window is made. The software renderer
        // needs no graphics hardware.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        probe_.start();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // The context does not take ownership. The one probe serves whichever engine is passed in,
        // so its counts carry over; a test should compare with a count it read earlier.
        engine->rootContext()->setContextProperty(QStringLiteral("desktop"), &probe_);
        test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
    }
    // Done here rather than left to the destructor, while the application object is still alive.
    void cleanupTestCase() { probe_.finish(); }

private:
    OnboardingDesktopProbe probe_;
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(Onboarding, orvo::OnboardingQuickTestSetup)

#include "OnboardingQuickTest.moc"

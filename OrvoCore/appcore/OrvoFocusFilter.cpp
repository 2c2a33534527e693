/*
 * Ties a scene to the desktop's Focus along two paths that write the same key. Running the filter
 * stores or removes the scene's name in the shared suite and then posts an announcement. The sync
 * coroutine reads the do-not-disturb state, compares it with the one remembered in the manager's
 * store, changes the key there on a real switch and has the manager check it.
 */
#include "appcore/OrvoFocusFilter.h"

#include "platform/StringTables.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfigManager.h"

namespace orvo {

namespace {
const QString& focusKey()
{
    static const QString key = QString::fromLatin1(SceneConfigManager::focusKey);
    return key;
}
} // namespace

void OrvoFocusFilter::perform() const
{
    const auto& boundary = FocusDistributionBoundary::current();
    if (const auto suite = UserDefaults::suite(boundary.suiteName)) {
        if (scene)
            suite->setString(focusKey(), scene->name);
        else
            suite->remove(focusKey());
        // Comes before the announcement, so that a listener that reads the suite on hearing it
        // finds the new value.
        suite->synchronize();
    }
    DistributedNotificationCenter::defaultCenter().post(boundary.changedNotificationName);
}

QString OrvoFocusFilter::displayTitle() const
{
    const auto bundle = StringTables::localizedCore();
    if (!scene)
        return bundle.localizedString(QStringLiteral("FocusFilter_DefaultDisplayTitle"));
    QString prefix = bundle.localizedString(QStringLiteral("FocusFilter_DisplayTitle"));
    // A lookup that hands the key back has no text for it, so the English prefix stands in.
    if (prefix == QLatin1String("FocusFilter_DisplayTitle"))
        prefix = QStringLiteral("Activate Orvo: ");
    return prefix + scene->displayTitle();
}

std::function<QCoro::Task<DesktopDoNotDisturb::State>()>& OrvoFocusFilter::focusStateQuery()
{
    static std::function<QCoro::Task<DesktopDoNotDisturb::State>()> query = [] { return DesktopDoNotDisturb::read(); };
    return query;
}

QCoro::Task<bool> OrvoFocusFilter::syncCurrentFilter(std::function<SceneConfigManager*()> findScenes, bool focusIntegration)
{
    using State = DesktopDoNotDisturb::State;
    if (!findScenes || !findScenes() || !focusIntegration)
        co_return true;
    const State state = focusStateQuery() ? co_await focusStateQuery()() : State::unknown;
    SceneConfigManager* scenes = findScenes();
    if (state == State::unknown)
        co_return false;
    if (!scenes)
        co_return true;
    auto store = scenes->currentDefaults();
    const QString seen = state == State::on ? QStringLiteral("on") : QStringLiteral("off");
    const auto last = store->string(QString::fromLatin1(lastStateKey));
    if (last == seen)
        co_return true;
    // Remembered before the scenes are touched, and also when no scene is linked. After "on" is
    // seen without a linked scene, linking one later does nothing until the state has gone off and
    // on again.
    store->setString(QString::fromLatin1(lastStateKey), seen);
    if (!last)
        co_return true;
    if (state == State::on) {
        const auto linked = scenes->linkedScene();
        if (!linked)
            co_return true;
        qCInfo(log::appState(), "do-not-disturb turned on: the linked scene becomes the Focus scene");
        store->setString(focusKey(), linked->name);
    } else {
        qCInfo(log::appState(), "do-not-disturb turned off: the Focus scene ends");
        store->remove(focusKey());
    }
    scenes->checkFocusState();
    co_return true;
}

} // namespace orvo

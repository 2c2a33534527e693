#include "appcore/OrvoFocusFilter.h"

#include "platform/CoreBundle.h"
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
        suite->synchronize();
    }
    DistributedNotificationCenter::defaultCenter().post(boundary.changedNotificationName);
}

QString OrvoFocusFilter::displayTitle() const
{
    const auto bundle = CoreBundle::localizedCore();
    if (!scene)
        return bundle.localizedString(QStringLiteral("FocusFilter_DefaultDisplayTitle"));
    QString prefix = bundle.localizedString(QStringLiteral("FocusFilter_DisplayTitle"));
    if (prefix == QLatin1String("FocusFilter_DisplayTitle"))
        prefix = QStringLiteral("Activate Orvo: ");
    return prefix + scene->displayTitle();
}

std::function<QCoro::Task<DesktopDoNotDisturb::State>()>& OrvoFocusFilter::focusStateQuery()
{
    static std::function<QCoro::Task<DesktopDoNotDisturb::State>()> query = [] { return DesktopDoNotDisturb::read(); };
    return query;
}

QCoro::Task<void> OrvoFocusFilter::syncCurrentFilter()
{
    using State = DesktopDoNotDisturb::State;
    const State state = focusStateQuery() ? co_await focusStateQuery()() : State::unknown;
    switch (state) {
    case State::unknown:
        qCInfo(log::appState(), "the desktop keeps no readable do-not-disturb state; the Focus scene stays as stored");
        co_return;
    case State::on:
        // The desktop says only that the Focus is on; the scene chosen for it is the stored one.
        co_return;
    case State::off:
        break;
    }
    const auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
    if (!suite)
        co_return;
    suite->remove(focusKey());
    suite->synchronize();
}

} // namespace orvo

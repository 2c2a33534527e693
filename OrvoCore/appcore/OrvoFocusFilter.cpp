#include "appcore/OrvoFocusFilter.h"

#include "platform/CoreBundle.h"
#include "platform/DistributedNotificationCenter.h"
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

std::function<std::optional<OrvoFocusFilter>()>& OrvoFocusFilter::currentFilterQuery()
{
    static std::function<std::optional<OrvoFocusFilter>()> query = [] { return std::optional<OrvoFocusFilter>(); };
    return query;
}

void OrvoFocusFilter::syncCurrentFilter()
{
    const auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
    if (!suite)
        return;
    const auto current = currentFilterQuery() ? currentFilterQuery()() : std::nullopt;
    if (current && current->scene)
        suite->setString(focusKey(), current->scene->name);
    else
        suite->remove(focusKey());
    suite->synchronize();
}

} // namespace orvo

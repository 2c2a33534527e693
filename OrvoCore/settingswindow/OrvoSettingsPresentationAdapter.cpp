#include "settingswindow/OrvoSettingsPresentationAdapter.h"

#include "platform/Json.h"
#include "presentation/OrvoPresentationAction.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/GeneralSettingsBridge.h"
#include "settingswindow/GeneralSettingsFields.h"
#include "settingswindow/SettingsWindowBridge.h"

#include "switcher/ShortcutKeys.h"

#include <QUuid>

#include <cmath>
#include <cstdio>
#include <limits>

namespace orvo {

namespace {

// NaN counts as zero; beyond the range of a 64-bit integer is its end.
double appRuleClampedSeconds(double seconds)
{
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    if (std::isnan(seconds))
        return 0;
    return std::clamp(seconds, -limit, limit);
}

} // namespace

OrvoSettingsPresentationAdapter::OrvoSettingsPresentationAdapter(OrvoPresentationContext<OrvoSettingsPresentationState> context,
                                                                 std::shared_ptr<OrvoPresentationActionSink> actions, QObject* parent)
    : QObject(parent), context_(std::move(context)), sink_(std::move(actions)), dockExclusions_(new ApplicationListModel(this)),
      listRows_(new ApplicationListModel(this)), sceneRows_(new SceneListModel(this)), sceneWhitelist_(new ApplicationListModel(this)),
      sceneBlacklist_(new ApplicationListModel(this))
{
    // Images of this snapshot only: another adapter's rows of the same applications keep theirs.
    const QString prefix = QStringLiteral("settings-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/');
    if (context_.state.general)
        dockExclusions_->setRows(presentedApplicationRows(context_.state.general->dockExclusions, prefix));
    if (const auto* list = shownList())
        listRows_->setRows(presentedApplicationRows(list->rows, prefix));
    if (const auto& rules = context_.state.appRules) {
        std::vector<OrvoSettingsApplicationListRow> plain;
        for (const auto& row : rules->rows)
            plain.push_back({row.bundleIdentifier, row.displayName, row.icon});
        const auto presented = presentedApplicationRows(plain, prefix + QStringLiteral("rules/"));
        for (std::size_t i = 0; i < rules->rows.size(); ++i) {
            const auto& row = rules->rows[i];
            appRuleRows_.append(QVariantMap{
                {QStringLiteral("bundleIdentifier"), row.bundleIdentifier},
                {QStringLiteral("displayName"), row.displayName},
                {QStringLiteral("iconSource"), presented[i].iconSource},
                {QStringLiteral("enableAutoQuit"), row.enableAutoQuit},
                {QStringLiteral("timeoutText"), appRuleTimeoutText(row.quitTimeout)},
                {QStringLiteral("timeoutValue"), appRuleTimeoutValue(row.quitTimeout)},
                {QStringLiteral("enableForceQuit"), row.enableForceQuit},
                {QStringLiteral("shortcutText"), row.proxyKeyCode ? shortcutkeys::displayText(*row.proxyKeyCode, row.proxyModifiers) : QString()},
            });
        }
    }
    if (const auto& scenes = context_.state.scenes) {
        std::vector<SceneListModel::Row> rows;
        for (const auto& scene : scenes->scenes)
            rows.push_back({uuidString(scene.id), scene.name, scene.iconName, SceneListModel::colorOf(scene.color), scene.isActive, scene.canDelete});
        sceneRows_->setRows(std::move(rows));
        const auto applications = [](const std::vector<OrvoSceneApplicationRow>& rows) {
            std::vector<OrvoSettingsApplicationListRow> out;
            for (const auto& row : rows)
                out.push_back({row.bundleIdentifier, row.displayName, row.icon});
            return out;
        };
        sceneWhitelist_->setRows(presentedApplicationRows(applications(scenes->whitelistRows), prefix + QStringLiteral("w/")));
        sceneBlacklist_->setRows(presentedApplicationRows(applications(scenes->blacklistRows), prefix + QStringLiteral("b/")));
    }
}

QString OrvoSettingsPresentationAdapter::appRuleTimeoutText(double seconds)
{
    seconds = appRuleClampedSeconds(seconds);
    // The C library's rounding: an exact half goes to the even neighbour (150 s is "2m").
    char text[64];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.0fs", seconds);
    else
        std::snprintf(text, sizeof text, "%.0fm", seconds / 60);
    return QString::fromLatin1(text);
}

QString OrvoSettingsPresentationAdapter::appRuleTimeoutValue(double seconds)
{
    return QString::number(std::int64_t(std::trunc(appRuleClampedSeconds(seconds))));
}

void OrvoSettingsPresentationAdapter::selectAppRule(const QString& bundleIdentifier)
{
    send({OrvoSettingsAction::SetValue{QStringLiteral("appRules.selectedBundleIdentifier"), bundleIdentifier}});
}

void OrvoSettingsPresentationAdapter::editAppRule(const QString& key, const QString& value)
{
    send({OrvoSettingsAction::SetValue{key, value}});
}

QString OrvoSettingsPresentationAdapter::selectedScene() const
{
    return context_.state.scenes ? uuidString(context_.state.scenes->selectedSceneID) : QString();
}

void OrvoSettingsPresentationAdapter::selectScene(const QString& id)
{
    if (const auto uuid = parseCanonicalUuid(id))
        send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.selectedSceneID"), uuidString(*uuid)}});
}

void OrvoSettingsPresentationAdapter::addScene() { send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.add"), QStringLiteral("template")}}); }

void OrvoSettingsPresentationAdapter::deleteScene(const QString& id)
{
    if (const auto uuid = parseCanonicalUuid(id))
        send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.delete"), uuidString(*uuid)}});
}

QString OrvoSettingsPresentationAdapter::selectedTab() const
{
    return context_.state.selectedTab ? rawValue(*context_.state.selectedTab) : QString();
}

QString OrvoSettingsPresentationAdapter::tabTitle() const
{
    return context_.state.selectedTab ? settingsTabTitleKey(*context_.state.selectedTab) : QString();
}

QVariantList OrvoSettingsPresentationAdapter::sidebarRows() { return SettingsWindowBridge::sidebarRows(); }

QVariantMap OrvoSettingsPresentationAdapter::generalValues() const
{
    QVariantMap map;
    if (const auto& general = context_.state.general)
        for (const auto& field : generalSettingsFields())
            map.insert(field.key, field.present(*general));
    return map;
}

const OrvoApplicationListPresentation* OrvoSettingsPresentationAdapter::shownList() const
{
    const auto& state = context_.state;
    if (state.selectedTab == SettingsTab::whitelist && state.whitelist)
        return &*state.whitelist;
    if (state.selectedTab == SettingsTab::blacklist && state.blacklist)
        return &*state.blacklist;
    return nullptr;
}

QString OrvoSettingsPresentationAdapter::listKind() const
{
    const auto* list = shownList();
    return list ? rawValue(list->kind) : QString();
}

QVariantList OrvoSettingsPresentationAdapter::languageOptions() { return GeneralSettingsBridge::languageOptions(); }
QVariantList OrvoSettingsPresentationAdapter::idleOptions() { return GeneralSettingsBridge::idleOptions(); }
QVariantList OrvoSettingsPresentationAdapter::ramOptions() { return GeneralSettingsBridge::ramOptions(); }
QVariantList OrvoSettingsPresentationAdapter::swapOptions() { return GeneralSettingsBridge::swapOptions(); }
QVariantList OrvoSettingsPresentationAdapter::multiplierOptions() { return GeneralSettingsBridge::multiplierOptions(); }

void OrvoSettingsPresentationAdapter::send(OrvoSettingsAction action)
{
    if (sink_)
        sink_->send(OrvoPresentationAction::settings(std::move(action)));
}

void OrvoSettingsPresentationAdapter::selectTab(const QString& tab)
{
    if (!tab.isEmpty() && !fromRawValue<SettingsTab>(tab))
        return;
    send({OrvoSettingsAction::SetValue{QStringLiteral("selectedTab"), tab.isEmpty() ? QStringLiteral("none") : tab}});
}

void OrvoSettingsPresentationAdapter::setGeneralValue(const QString& key, const QVariant& value)
{
    const GeneralSettingsField* field = generalSettingsField(key);
    if (!field || !context_.state.general)
        return;
    if (const auto text = field->actionText(value))
        send({OrvoSettingsAction::SetValue{QStringLiteral("general.") + key, *text}});
}

void OrvoSettingsPresentationAdapter::chooseApplication(const QString& list) { send({OrvoSettingsAction::ChooseApplication{list}}); }

void OrvoSettingsPresentationAdapter::removeApplication(const QString& list, const QString& bundleIdentifier)
{
    send({OrvoSettingsAction::RemoveApplication{list, bundleIdentifier}});
}

} // namespace orvo

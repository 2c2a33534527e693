/*
 * Keeps the General tab in step with the settings object that settings_ currently holds and
 * carries edits back to it. The constructor turns the rows of the field table into view fields,
 * then bind() subscribes to the object. Change notifications end in announceChanges(), which
 * re-reads the values and, for a new language, saves and offers a restart. Edits go the other way
 * through write(). The static functions build the option lists, which the presentation adapter
 * uses too.
 */
#include "settingswindow/GeneralSettingsBridge.h"

#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"
#include "settings/LaunchAtLoginManager.h"
#include "settings/UserSettings.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/GeneralSettingsFields.h"
#include "settingswindow/OrvoSettingsPresentationState.h"
#include "settingswindow/ShownSettings.h"

#include <QLocale>

#include <cmath>

namespace orvo {

namespace {

GeneralSettingsBridge::Effects systemEffects()
{
    return {[](bool enabled) { LaunchAtLoginManager::shared().setLaunchAtLogin(enabled); },
            [](AppLanguage language) { storePreferredInterfaceLanguage(language); },
            [] {
                keepSettingsWindowForRestart();
                NotificationCenter::defaultCenter().post(ShellNotificationNames::relaunchRequested);
            }};
}

QVariantMap option(const QVariant& value, const QString& text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

} // namespace

GeneralSettingsBridge::GeneralSettingsBridge(QObject* parent) : GeneralSettingsBridge(shownSettings(), systemEffects(), parent) {}

GeneralSettingsBridge::GeneralSettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, Effects effects, QObject* parent)
    : FieldTable(parent), settings_(settings), effects_(std::move(effects)), dockExclusions_(new ApplicationListModel(this))
{
    // Subscriptions move first; then the new object's values are compared with those last told to
    // the view.
    settingsReplaced_ = settings_.subscribeAfterChange([this](const std::shared_ptr<UserSettings>&) {
        bind();
        announceChanges();
    });
    // A new icon changes no setting, so no settings subscription would fire for it; the rows are
    // rebuilt here instead.
    iconsSub_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) {
        const auto& current = settings_.get();
        dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
    });
    std::vector<ViewField> fields;
    // The reader keeps a reference to the row. That holds because the table is a static that is
    // never changed once built.
    for (const auto& field : generalSettingsFields())
        fields.push_back({field.key,
                          [this, &field] {
                              // Without a settings object (before the application has loaded one)
                              // the map is empty and writes go nowhere.
                              const auto& current = settings_.get();
                              return current ? field.read(*current) : QVariant();
                          },
                          [this, key = field.key](const QVariant& value) { write(key, value); }});
    declareFields(std::move(fields));
    // Needs the fields declared above, since it asks for the value of quitTimeout.
    refreshIdleOptions();
    bind();
    const auto& current = settings_.get();
    // bind() only subscribes, so the first rows are filled in here.
    dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
}

GeneralSettingsBridge::~GeneralSettingsBridge() = default;

// Subscribes to the object now held, or to nothing when there is none. It publishes no values, so
// a caller that swaps objects must call announceChanges() afterwards.
void GeneralSettingsBridge::bind()
{
    // Assigning drops the old object's subscriptions, so a replaced object can no longer reach the view.
    fieldSubs_.clear();
    exclusionsSub_ = {};
    const auto& settings = settings_.get();
    if (!settings)
        return;
    for (const auto& field : generalSettingsFields())
        fieldSubs_.push_back(field.observe(*settings, [this] { announceChanges(); }));
    // The exclusion list is not a row of the field table, so it needs its own subscription.
    exclusionsSub_ = settings->dockAutoQuitExclusions.subscribeAfterChange([this](const std::vector<QString>&) { announceChanges(); });
}

void GeneralSettingsBridge::announceChanges()
{
    const auto& current = settings_.get();
    // Done before the early return below, because a change to the exclusions alone leaves the
    // field values as they were.
    dockExclusions_->setRows(current ? liveApplicationRows(current->dockAutoQuitExclusions.get()) : std::vector<ApplicationListModel::Row>{});
    const QString languageKey = QStringLiteral("appLanguage");
    // Must be read before refreshValues(), which replaces the held value with the new one.
    const QVariant languageBefore = value(languageKey);
    const bool changed = refreshValues();
    refreshIdleOptions();
    if (!changed)
        return;
    const QVariant language = value(languageKey);
    // Both sides must be valid: settings loaded for the first time go from an invalid value to a
    // real one, which is no change of language.
    const bool languageChanged = languageBefore.isValid() && language.isValid() && language != languageBefore;
    // A new language, from this view or from elsewhere: saved, kept for the next launch, and a
    // restart offered; the running interface keeps its language until then.
    if (languageChanged && current) {
        // A change made elsewhere does not pass through write(), so the save happens here.
        current->save();
        if (effects_.storePreferredLanguage)
            effects_.storePreferredLanguage(current->appLanguage.get());
        Q_EMIT restartOffered();
    }
}

// The setter behind the view's fields. The row's own check decides whether the value is acceptable
// and different; if not, neither the effect nor the save runs.
void GeneralSettingsBridge::write(const QString& key, const QVariant& value)
{
    // Held for the write, in case a listener replaces the settings meanwhile.
    const std::shared_ptr<UserSettings> settings = settings_.get();
    const GeneralSettingsField* field = generalSettingsField(key);
    if (!settings || !field)
        return;
    // An unchanged value is not written: a control echoing its bound value back must not cost a save.
    if (!field->write(*settings, value))
        return;
    if (key == QLatin1String("launchAtLogin") && effects_.applyLaunchAtLogin)
        effects_.applyLaunchAtLogin(settings->launchAtLogin.get());
    settings->save();
}

void GeneralSettingsBridge::addDockExclusion(const QString& bundleIdentifier)
{
    const auto& settings = settings_.get();
    if (settings && !bundleIdentifier.isEmpty())
        settings->addDockAutoQuitExclusion(bundleIdentifier);
}

void GeneralSettingsBridge::removeDockExclusion(const QString& bundleIdentifier)
{
    const auto& settings = settings_.get();
    if (settings && !bundleIdentifier.isEmpty())
        settings->removeDockAutoQuitExclusion(bundleIdentifier);
}

void GeneralSettingsBridge::restartNow()
{
    if (effects_.restart)
        effects_.restart();
}

QVariantList GeneralSettingsBridge::languageOptions()
{
    QVariantList options;
    for (const AppLanguage language : allCases<AppLanguage>())
        options.append(option(rawValue(language), label(language)));
    return options;
}

void GeneralSettingsBridge::refreshIdleOptions()
{
    const QVariant inUse = value(QStringLiteral("quitTimeout"));
    QVariantList options = idleOptions(inUse.isValid() ? inUse.toDouble() : std::nan(""));
    // A move from 300 to 600 seconds gives the same list and no signal; a move from 300 to 450
    // adds an entry and is announced.
    if (options == idleOptions_)
        return;
    idleOptions_ = std::move(options);
    Q_EMIT idleOptionsChanged();
}

QVariantList GeneralSettingsBridge::idleOptions(double inUse)
{
    static const std::pair<const char*, int> table[] = {{"1 Minute", 60},    {"2 Minutes", 120},   {"5 Minutes", 300}, {"10 Minutes", 600},
                                                        {"15 Minutes", 900}, {"30 Minutes", 1800}, {"1 Hour", 3600}};
    // Not a number: no value to show (no settings yet).
    bool listed = std::isnan(inUse);
    QVariantList options;
    for (const auto& [text, seconds] : table) {
        // The first choice that is not shorter settles the place. With 2700, the entry "45
        // Minutes" goes in just before 3600; with 900, the choice itself matches and nothing is
        // added.
        if (!listed && inUse <= seconds) {
            listed = true;
            if (inUse < seconds)
                options.append(option(inUse, timeoutText(inUse)));
        }
        options.append(option(double(seconds), QString::fromUtf8(text)));
    }
    // Longer than the last choice, such as 7200, which ends the list as "2 Hours".
    if (!listed)
        options.append(option(inUse, timeoutText(inUse)));
    return options;
}

QString GeneralSettingsBridge::timeoutText(double seconds)
{
    struct Unit {
        double seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {{3600, "1 Hour", "%lld Hours"}, {60, "1 Minute", "%lld Minutes"}, {1, "1 Second", "%lld Seconds"}};
    const QLocale locale = StringTables::displayLocale();
    // Units must run from largest to smallest, since the first whole count wins: 5400 is 1.5
    // hours, so it becomes "90 Minutes". Zero is already whole in hours and reads "0 Hours".
    for (const Unit& unit : units) {
        const double count = seconds / unit.seconds;
        if (std::trunc(count) != count && unit.seconds != 1)
            continue;
        if (count == 1)
            return localizedString(QString::fromLatin1(unit.one));
        // Whole counts as whole numbers; a fraction of a second as the locale writes it.
        const QString number = std::trunc(count) == count && std::abs(count) < 9.0e15 ? locale.toString(qlonglong(count)) : locale.toString(count, 'g', 6);
        // The translation is looked up with the placeholder still in it, because that text is the
        // key; the number goes in afterwards.
        return localizedString(QString::fromLatin1(unit.many)).replace(QStringLiteral("%lld"), number);
    }
    return {};
}

QVariantList GeneralSettingsBridge::ramOptions()
{
    static const char* const labels[] = {"Earlier (80%)", "Balanced (85%)", "Later (90%)"};
    QVariantList options;
    // Labels and values are paired by position, so a percentage added to the array needs a label
    // at the same place here.
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::ramPercentages.size(); ++i)
        options.append(option(OrvoMemoryPressureSettingsOptions::ramPercentages[i], QString::fromUtf8(labels[i])));
    return options;
}

QVariantList GeneralSettingsBridge::swapOptions()
{
    static const char* const labels[] = {"4 GB", "8 GB", "12 GB", "16 GB"};
    QVariantList options;
    // Sent as doubles, as BytesCodec does for a stored byte count, so the two compare equal in the
    // view.
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::swapBytes.size(); ++i)
        options.append(option(double(OrvoMemoryPressureSettingsOptions::swapBytes[i]), QString::fromUtf8(labels[i])));
    return options;
}

QVariantList GeneralSettingsBridge::multiplierOptions()
{
    static const char* const labels[] = {"Gentle (50%)", "Balanced (35%)", "Fast (20%)"};
    QVariantList options;
    for (std::size_t i = 0; i < OrvoMemoryPressureSettingsOptions::idleMultipliers.size(); ++i)
        options.append(option(OrvoMemoryPressureSettingsOptions::idleMultipliers[i], QString::fromUtf8(labels[i])));
    return options;
}

} // namespace orvo

#include "moc_GeneralSettingsBridge.cpp"

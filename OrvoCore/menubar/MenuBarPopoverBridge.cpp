#include "menubar/MenuBarPopoverBridge.h"

#include "appcore/AppState.h"
#include "helperclient/HelperToolClient.h"
#include "history/TipsManager.h"
#include "menubar/MenuBarListController.h"
#include "platform/CoreBundle.h"
#include "platform/NotificationCenter.h"
#include "settings/UserSettings.h"

namespace orvo {

namespace {

MenuBarUpdater& sharedUpdater()
{
    static MenuBarUpdater updater;
    return updater;
}

} // namespace

struct MenuBarPopoverBridge::Subscriptions {
    Subscription selection;
    Subscription blacklist;
    Subscription settingsReplaced;
    Subscription settings;
    Subscription language;
    Subscription visibility;
};

void MenuBarPopoverBridge::setUpdater(MenuBarUpdater updater) { sharedUpdater() = std::move(updater); }
const MenuBarUpdater& MenuBarPopoverBridge::updater() { return sharedUpdater(); }

MenuBarPopoverBridge::MenuBarPopoverBridge(AppState* state, QObject* parent)
    : QObject(parent), state_(state ? *state : AppState::shared()), subs_(std::make_unique<Subscriptions>())
{
    auto* model = new MenuBarAppListModel(this);
    list_ = std::make_unique<MenuBarListController>(state_, *model);
    connect(model, &MenuBarAppListModel::countChanged, this, &MenuBarPopoverBridge::appCountChanged);
    actions_ = new MenuBarActionEmitter(std::make_shared<OrvoProductionPresentationBridge>(state_, sharedUpdater()), this);

    subs_->selection = list_->selectionChanged.subscribe([this] {
        Q_EMIT selectionCountChanged();
        Q_EMIT quitSelectionTextChanged();
        refreshFooterInputs();
    });
    subs_->blacklist = list_->blacklistConfirmationRequested.subscribe([this](std::int32_t pid, const QString& name) {
        const QString message = fillObjectPlaceholder(
            localizedString(QStringLiteral("\"%@\" is part of the desktop. Quitting or blacklisting a system component may freeze the desktop, break system features or crash it.")),
            name);
        Q_EMIT systemAppBlacklistConfirmationRequested(pid, localizedString(QStringLiteral("⚠️ System App Safety Warning")), message,
                                                       localizedString(QStringLiteral("Cancel Addition")),
                                                       localizedString(QStringLiteral("Add to Blacklist")));
    });
    const auto bindSettings = [this] {
        subs_->settings = state_.settings.get()
            ? state_.settings.get()->objectWillChange.subscribe([this] {
                  // Read once the new value is stored.
                  QMetaObject::invokeMethod(this, [this] { refreshFooterInputs(); }, Qt::QueuedConnection);
              })
            : Subscription{};
    };
    bindSettings();
    subs_->settingsReplaced = state_.settings.subscribeAfterChange([this, bindSettings](const std::shared_ptr<UserSettings>&) {
        bindSettings();
        refreshFooterInputs();
    });
    subs_->language = NotificationCenter::defaultCenter().addObserver(QStringLiteral("AppLanguageDidChange"), [this](const Notification&) {
        ++languageRevision_;
        Q_EMIT languageRevisionChanged();
        Q_EMIT quitSelectionTextChanged();
        list_->rebuild();
    });
    shownHidden_ = showHiddenApps();
    shownBackground_ = showBackgroundApps();
    shownCenter_ = centerContent();
}

MenuBarPopoverBridge::~MenuBarPopoverBridge()
{
    subs_.reset();
    list_.reset();
}

MenuBarAppListModel* MenuBarPopoverBridge::apps() const { return findChild<MenuBarAppListModel*>(); }
int MenuBarPopoverBridge::appCount() const { return apps()->count(); }
QString MenuBarPopoverBridge::searchText() const { return list_->searchText(); }

void MenuBarPopoverBridge::setSearchText(const QString& text)
{
    if (text == list_->searchText())
        return;
    list_->setSearchText(text);
    Q_EMIT searchTextChanged();
}

int MenuBarPopoverBridge::selectionCount() const { return int(list_->selection().size()); }

QString MenuBarPopoverBridge::centerContent() const
{
    if (!list_->selection().empty())
        return QStringLiteral("quitSelection");
    const auto settings = state_.settings.get();
    if (settings && settings->showUsageTips.get())
        return QStringLiteral("tip");
    return QStringLiteral("none");
}

QString MenuBarPopoverBridge::quitSelectionText() const
{
    return localizedString(QStringLiteral("Quit %lld Selected")).replace(QStringLiteral("%lld"), QString::number(selectionCount()));
}

void MenuBarPopoverBridge::setTipHovered(bool hovered)
{
    if (tipHovered_ == hovered)
        return;
    tipHovered_ = hovered;
    Q_EMIT tipHoveredChanged();
}

bool MenuBarPopoverBridge::showHiddenApps() const
{
    const auto settings = state_.settings.get();
    return settings && settings->showHiddenApps.get();
}

bool MenuBarPopoverBridge::showBackgroundApps() const
{
    const auto settings = state_.settings.get();
    return settings && settings->showBackgroundApps.get();
}

QString MenuBarPopoverBridge::tr(const QString& key) const { return localizedString(key); }

void MenuBarPopoverBridge::toggleSelect(int pid) { list_->toggleSelect(pid); }
void MenuBarPopoverBridge::requestQuit(int pid) { list_->requestQuit(pid); }
void MenuBarPopoverBridge::triggerMenuItem(int pid, const QString& action) { list_->triggerMenuItem(pid, action); }
void MenuBarPopoverBridge::activateOrHide(int pid) { list_->activateOrHide(pid); }
void MenuBarPopoverBridge::quitSelection() { list_->quitSelection(); }
void MenuBarPopoverBridge::confirmBlacklist(int pid) { list_->confirmBlacklist(pid); }
void MenuBarPopoverBridge::clickTip() { newTip(); }
void MenuBarPopoverBridge::tipLineShown() { newTip(); }

void MenuBarPopoverBridge::newTip()
{
    currentTip_ = TipsManager::shared().randomTip();
    Q_EMIT currentTipChanged();
}

void MenuBarPopoverBridge::setVisible(bool visible)
{
    if (visible_ == visible)
        return;
    visible_ = visible;
    if (visible) {
        newTip();
        // Read when the popover opens; neither is observed.
        const bool helper = HelperToolClient::shared().isInstalled();
        if (helper != helperInstalled_) {
            helperInstalled_ = helper;
            Q_EMIT helperInstalledChanged();
        }
        const bool update = sharedUpdater().hasAvailableUpdate && sharedUpdater().hasAvailableUpdate();
        if (update != updateAvailable_) {
            updateAvailable_ = update;
            Q_EMIT updateAvailableChanged();
        }
        refreshFooterInputs();
    } else {
        setOptionPressed(false);
    }
    list_->setVisible(visible);
    Q_EMIT visibleChanged();
}

void MenuBarPopoverBridge::setOptionPressed(bool pressed)
{
    if (optionPressed_ == pressed)
        return;
    optionPressed_ = pressed;
    Q_EMIT showOnboardingMenuItemChanged();
}

void MenuBarPopoverBridge::setReduceMotion(bool reduce)
{
    if (reduceMotion_ == reduce)
        return;
    reduceMotion_ = reduce;
    list_->setReduceMotion(reduce);
    Q_EMIT reduceMotionChanged();
}

void MenuBarPopoverBridge::refreshFooterInputs()
{
    if (const bool now = showHiddenApps(); now != shownHidden_) {
        shownHidden_ = now;
        Q_EMIT showHiddenAppsChanged();
    }
    if (const bool now = showBackgroundApps(); now != shownBackground_) {
        shownBackground_ = now;
        Q_EMIT showBackgroundAppsChanged();
    }
    if (const QString now = centerContent(); now != shownCenter_) {
        shownCenter_ = now;
        Q_EMIT centerContentChanged();
    }
}

} // namespace orvo

#include "menubar/MenuBarPopoverBridge.h"

#include "appcore/AppState.h"
#include "helperclient/HelperToolClient.h"
#include "history/TipsManager.h"
#include "menubar/MenuBarWindow.h"
#include "menubar/MenuBarListController.h"
#include "platform/CoreBundle.h"
#include "presentation/OrvoPresentationLanguageRevision.h"
#include "settings/UserSettings.h"

#include <QGuiApplication>
#include <QScreen>

#include <optional>

namespace orvo {

namespace {

MenuBarUpdater& sharedUpdater()
{
    static MenuBarUpdater updater;
    return updater;
}

MenuBarPopoverBridge::Windows& sharedWindows()
{
    static MenuBarPopoverBridge::Windows windows;
    return windows;
}

} // namespace

struct MenuBarPopoverBridge::Subscriptions {
    Subscription selection;
    Subscription blacklist;
    Subscription settingsReplaced;
    Subscription settings;
    std::optional<OrvoPresentationLanguageRevision> language;
    Subscription visibility;
    Subscription menu;
    Subscription highlight;
};

int MenuBarPopoverBridge::languageRevision() const { return subs_->language ? subs_->language->value() : 0; }

void MenuBarPopoverBridge::setUpdater(MenuBarUpdater updater) { sharedUpdater() = std::move(updater); }
const MenuBarUpdater& MenuBarPopoverBridge::updater() { return sharedUpdater(); }
void MenuBarPopoverBridge::setAvailableWindows(Windows windows) { sharedWindows() = windows; }
const MenuBarPopoverBridge::Windows& MenuBarPopoverBridge::availableWindows() { return sharedWindows(); }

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
    subs_->language.emplace([this] {
        Q_EMIT languageRevisionChanged();
        Q_EMIT quitSelectionTextChanged();
        list_->rebuild();
    });
    subs_->menu = list_->menuChanged.subscribe([this] {
        // One menu at a time: a row's menu closes the footer's.
        if (list_->menu() && footerMenuOpen_) {
            footerMenuOpen_ = false;
            Q_EMIT footerMenuOpenChanged();
            Q_EMIT closeMenusRequested();
        }
        Q_EMIT menuChanged();
    });
    subs_->highlight = list_->highlightChanged.subscribe([this] { Q_EMIT highlightedIndexChanged(); });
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
void MenuBarPopoverBridge::quitButtonPointerMoved(int pid) { list_->quitButtonPointerMoved(pid); }
void MenuBarPopoverBridge::setMoreHovered(int pid, bool hovered) { list_->setMoreHovered(pid, hovered); }
void MenuBarPopoverBridge::setMenuHovered(bool hovered) { list_->setMenuHovered(hovered); }
void MenuBarPopoverBridge::chooseMenuItem(const QString& action) { list_->chooseMenuItem(action); }
void MenuBarPopoverBridge::moveHighlight(int step) { list_->moveHighlight(step); }
void MenuBarPopoverBridge::activateHighlighted() { list_->activateHighlighted(); }

int MenuBarPopoverBridge::menuPid() const { return list_->menu() ? list_->menu()->pid : 0; }
QVariantList MenuBarPopoverBridge::menuItems() const { return list_->menu() ? list_->menu()->items : QVariantList(); }
int MenuBarPopoverBridge::highlightedIndex() const { return list_->highlightedIndex(); }

void MenuBarPopoverBridge::setFooterMenuOpen(bool open)
{
    if (footerMenuOpen_ == open)
        return;
    footerMenuOpen_ = open;
    // One menu at a time.
    if (open)
        list_->closeMenu();
    Q_EMIT footerMenuOpenChanged();
}

bool MenuBarPopoverBridge::closeMenus()
{
    const bool wasOpen = footerMenuOpen_ || list_->menu().has_value();
    list_->closeMenu();
    if (footerMenuOpen_) {
        setFooterMenuOpen(false);
        Q_EMIT closeMenusRequested();
    }
    return wasOpen;
}

QPointF MenuBarPopoverBridge::menuOrigin(const QRectF& anchor, const QSizeF& size) const
{
    QScreen* screen = QGuiApplication::screenAt(anchor.center().toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor.toAlignedRect().topLeft(), QSize(1 << 15, 1 << 15));
    return QPointF(MenuBarWindow::menuOrigin(available, anchor.toAlignedRect(), size.toSize()));
}

void MenuBarPopoverBridge::setCompositing(bool compositing)
{
    if (compositing_ == compositing)
        return;
    compositing_ = compositing;
    Q_EMIT compositingChanged();
}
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
        // Also tells whether an updater is there to ask (set once the services run).
        updateAvailable_ = sharedUpdater().hasAvailableUpdate && sharedUpdater().hasAvailableUpdate();
        Q_EMIT updateAvailableChanged();
        refreshFooterInputs();
    } else {
        setOptionPressed(false);
        closeMenus();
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

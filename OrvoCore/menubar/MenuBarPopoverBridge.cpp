/*
 * Exposes the popover's list, footer and menus to the view as a table of named fields, with
 * methods the view calls for user input. Row work goes to a MenuBarListController, while the
 * footer menu's flag, the tip, the Option key state and the compositing flag are held here. The
 * controller's signals, settings changes and language changes come back through subscriptions,
 * which call refreshValues so that the fields are read again. The updater and the set of available
 * windows are process-wide and shared by the bridges.
 */
#include "menubar/MenuBarPopoverBridge.h"

#include "appcore/AppState.h"
#include "helperclient/HelperToolClient.h"
#include "history/TipsManager.h"
#include "menubar/MenuBarWindow.h"
#include "menubar/MenuBarListController.h"
#include "platform/LanguageChanges.h"
#include "platform/StringTables.h"
#include "settings/UserSettings.h"

#include <QGuiApplication>
#include <QScreen>

#include <optional>

#include <utility>

namespace orvo {

namespace {

// A function-local static is built on first use, so setUpdater can be called during startup
// without depending on the initialization order of globals. The mutable reference lets setUpdater
// replace the value in place.
MenuBarUpdater& sharedUpdater()
{
    static MenuBarUpdater updater;
    return updater;
}

std::set<ShellWindow>& sharedWindows()
{
    static std::set<ShellWindow> windows;
    return windows;
}

} // namespace

// The callbacks behind these handles capture the bridge and several of them belong to list_'s
// signals, which is why the destructor drops this struct before the controller.
struct MenuBarPopoverBridge::Subscriptions {
    Subscription selection;
    Subscription blacklist;
    Subscription settingsReplaced;
    Subscription settings;
    Subscription language;
    Subscription visibility;
    Subscription menu;
    Subscription highlight;
};

void MenuBarPopoverBridge::setUpdater(MenuBarUpdater updater) { sharedUpdater() = std::move(updater); }
const MenuBarUpdater& MenuBarPopoverBridge::updater() { return sharedUpdater(); }
void MenuBarPopoverBridge::setAvailableWindows(std::set<ShellWindow> windows) { sharedWindows() = std::move(windows); }
const std::set<ShellWindow>& MenuBarPopoverBridge::availableWindows() { return sharedWindows(); }

// A null state falls back to the shared AppState, so state_ can be a reference.
MenuBarPopoverBridge::MenuBarPopoverBridge(AppState* state, QObject* parent)
    : FieldTable(parent), state_(state ? *state : AppState::shared()), subs_(std::make_unique<Subscriptions>())
{
    // Parented to the bridge, which is how apps() finds it later. The controller keeps only a
    // reference to the model, so the model must outlive list_; the destructor ensures that by
    // resetting list_ before QObject deletes its children.
    auto* model = new MenuBarAppListModel(this);
    list_ = std::make_unique<MenuBarListController>(state_, *model);
    connect(model, &MenuBarAppListModel::countChanged, this, [this] { refreshValues(); });
    actions_ = new MenuBarActionEmitter(std::make_shared<OrvoProductionPresentationBridge>(state_, sharedUpdater()), this);

    subs_->selection = list_->selectionChanged.subscribe([this] {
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
    // Follows whichever settings object is current, and leaves an empty subscription when there is
    // none. The inner call is queued with the bridge as its context, so Qt drops it if the bridge
    // is destroyed before it runs.
    const auto bindSettings = [this] {
        subs_->settings = state_.settings.get()
            ? state_.settings.get()->objectWillChange.subscribe([this] {
                  // Read once the new value is stored.
                  QMetaObject::invokeMethod(this, [this] { refreshFooterInputs(); }, Qt::QueuedConnection);
              })
            : Subscription{};
    };
    bindSettings();
    // A replaced settings object has its own objectWillChange, so the subscription is bound again
    // before the values are read. The lambda is captured by copy because the local one ends with
    // the constructor.
    subs_->settingsReplaced = state_.settings.subscribeAfterChange([this, bindSettings](const std::shared_ptr<UserSettings>&) {
        bindSettings();
        refreshFooterInputs();
    });
    // The field texts are localized when read, but the rows and an open row menu hold finished
    // strings, so the list has to be rebuilt as well.
    subs_->language = observeLanguageChanges([this] {
        refreshValues();
        list_->rebuild();
    });
    subs_->menu = list_->menuChanged.subscribe([this] {
        // One menu at a time: a row's menu closes the footer's.
        if (list_->menu() && footerMenuOpen_) {
            // Cleared before the signal, so a view that answers by writing false to footerMenuOpen
            // hits the early return in setFooterMenuOpen. The refresh below then covers both
            // changes.
            footerMenuOpen_ = false;
            Q_EMIT closeMenusRequested();
        }
        refreshValues();
    });
    subs_->highlight = list_->highlightChanged.subscribe([this] { refreshValues(); });
    // Builds a read-only field: the third member, the setter, stays empty. Fields the view may
    // write (searchText, tipHovered, footerMenuOpen) are spelled out with a setter instead.
    const auto field = [](const char* key, auto read) { return ViewField{QString::fromLatin1(key), std::move(read), {}}; };
    declareFields({
        field("appCount", [this] { return QVariant(appCount()); }),
        {QStringLiteral("searchText"), [this] { return QVariant(searchText()); }, [this](const QVariant& v) { setSearchText(v.toString()); }},
        field("selectionCount", [this] { return QVariant(selectionCount()); }),
        field("centerContent", [this] { return QVariant(centerContent()); }),
        field("quitSelectionText", [this] { return QVariant(quitSelectionText()); }),
        field("currentTip", [this] { return QVariant(currentTip_); }),
        {QStringLiteral("tipHovered"), [this] { return QVariant(tipHovered_); }, [this](const QVariant& v) { setTipHovered(v.toBool()); }},
        field("footerEntries", [this] { return QVariant(menuBarFooterEntriesForView(menuBarFooterEntries(footerInputs()))); }),
        field("updateAvailable", [this] { return QVariant(updateAvailable_); }),
        field("reduceMotion", [this] { return QVariant(reduceMotion_); }),
        field("visible", [this] { return QVariant(visible_); }),
        field("menuPid", [this] { return QVariant(menuPid()); }),
        field("menuItems", [this] { return QVariant(menuItems()); }),
        {QStringLiteral("footerMenuOpen"), [this] { return QVariant(footerMenuOpen_); },
         [this](const QVariant& v) { setFooterMenuOpen(v.toBool()); }},
        field("highlightedIndex", [this] { return QVariant(highlightedIndex()); }),
        field("compositing", [this] { return QVariant(compositing_); }),
        field("canOpenSettings", [] { return QVariant(canOpenSettings()); }),
    });
}

MenuBarPopoverBridge::~MenuBarPopoverBridge()
{
    // Subscriptions go first so that nothing the controller signals while being destroyed can
    // reach a half-destroyed bridge.
    subs_.reset();
    list_.reset();
}

MenuBarFooterInputs MenuBarPopoverBridge::footerInputs() const
{
    // Assembled anew for each read of footerEntries. The switches come from the current settings,
    // whereas helperInstalled_ is the value cached when the popover last opened. For updates only
    // the presence of the callback is tested; it is not called.
    return {.altHeld = optionPressed_,
            .helperInstalled = helperInstalled_,
            .showHiddenApps = showHiddenApps(),
            .showBackgroundApps = showBackgroundApps(),
            .canCheckForUpdates = static_cast<bool>(updater().checkForUpdates),
            .windows = availableWindows()};
}

MenuBarAppListModel* MenuBarPopoverBridge::apps() const { return findChild<MenuBarAppListModel*>(); }
int MenuBarPopoverBridge::appCount() const { return apps()->count(); }
QString MenuBarPopoverBridge::searchText() const { return list_->searchText(); }

void MenuBarPopoverBridge::setSearchText(const QString& text)
{
    if (text == list_->searchText())
        return;
    list_->setSearchText(text);
    refreshValues();
}

int MenuBarPopoverBridge::selectionCount() const { return int(list_->selection().size()); }

// A selection takes precedence over the tip: with two rows selected and usage tips on, the result
// is "quitSelection", and "tip" returns once the selection is empty. Without a settings object
// there is no tip.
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
    // The count is put in after translation, so a translated string must keep the %lld
    // placeholder. Three selected rows give "Quit 3 Selected" in English.
    return localizedString(QStringLiteral("Quit %lld Selected")).replace(QStringLiteral("%lld"), QString::number(selectionCount()));
}

void MenuBarPopoverBridge::setTipHovered(bool hovered)
{
    if (tipHovered_ == hovered)
        return;
    tipHovered_ = hovered;
    refreshValues();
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

void MenuBarPopoverBridge::toggleSelect(int pid) { list_->toggleSelect(pid); }
void MenuBarPopoverBridge::requestQuit(int pid) { list_->requestQuit(pid); }
void MenuBarPopoverBridge::quitButtonPointerMoved(int pid) { list_->quitButtonPointerMoved(pid); }
// While the pointer is still, a row that slides under it must not open its menu, so entering is
// only remembered in stillHover_. Leaving is passed on even then. If row 42 is entered before row
// 41 is left, the leave does not match the stored 42, which therefore stays remembered.
void MenuBarPopoverBridge::setMoreHovered(int pid, bool hovered)
{
    if (pointerStill_) {
        if (hovered)
            stillHover_ = pid;
        else if (stillHover_ == pid)
            stillHover_ = 0;
        if (hovered)
            return;
    }
    list_->setMoreHovered(pid, hovered);
}

void MenuBarPopoverBridge::setPointerStill(bool still)
{
    if (pointerStill_ == still)
        return;
    pointerStill_ = still;
    if (still)
        return;
    // The pointer moved again, so the remembered hover is now a real one and is delivered once.
    // With 42 stored, the list receives setMoreHovered(42, true) and the store returns to 0, which
    // stands for no row.
    if (const int pid = std::exchange(stillHover_, 0))
        list_->setMoreHovered(pid, true);
}
void MenuBarPopoverBridge::clickMore(int pid) { list_->clickMore(pid); }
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
    // Set before the row's menu is closed. The menuChanged handler shuts the footer menu only
    // while list_->menu() holds a menu, so closing the row's menu does not undo this.
    footerMenuOpen_ = open;
    // One menu at a time.
    if (open)
        list_->closeMenu();
    refreshValues();
}

bool MenuBarPopoverBridge::closeMenus()
{
    // Read before anything closes, so the caller learns whether there was a menu to close. The
    // signal below is sent for the footer menu only; a row's menu reports through menuChanged.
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
    // The anchor is in global desktop coordinates, as screenAt expects. A center that lies on no
    // screen falls back to the primary one.
    QScreen* screen = QGuiApplication::screenAt(anchor.center().toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, a square of 32768 pixels starting at the anchor stands in for the
    // available area. toAlignedRect rounds outward, so an anchor from x 10.4 to 30.6 becomes 10 to
    // 31 and stays fully covered.
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor.toAlignedRect().topLeft(), QSize(1 << 15, 1 << 15));
    return QPointF(MenuBarWindow::menuOrigin(available, anchor.toAlignedRect(), size.toSize()));
}

void MenuBarPopoverBridge::setCompositing(bool compositing)
{
    if (compositing_ == compositing)
        return;
    compositing_ = compositing;
    refreshValues();
}
void MenuBarPopoverBridge::activateOrHide(int pid) { list_->activateOrHide(pid); }
void MenuBarPopoverBridge::quitSelection() { list_->quitSelection(); }
void MenuBarPopoverBridge::confirmBlacklist(int pid) { list_->confirmBlacklist(pid); }
void MenuBarPopoverBridge::clickTip() { newTip(); }
void MenuBarPopoverBridge::tipLineShown() { newTip(); }

void MenuBarPopoverBridge::newTip()
{
    currentTip_ = TipsManager::shared().randomTip();
    refreshValues();
}

void MenuBarPopoverBridge::setVisible(bool visible)
{
    if (visible_ == visible)
        return;
    // Stored before the steps below, since several of them refresh the fields and would otherwise
    // publish the old visibility.
    visible_ = visible;
    if (visible) {
        newTip();
        // Read when the popover opens; neither is observed.
        const bool helper = HelperToolClient::shared().isInstalled();
        if (helper != helperInstalled_) {
            helperInstalled_ = helper;
            refreshValues();
        }
        // Also tells whether an updater is there to ask (set once the services run).
        updateAvailable_ = sharedUpdater().hasAvailableUpdate && sharedUpdater().hasAvailableUpdate();
        refreshValues();
        refreshFooterInputs();
    } else {
        // Resets what would otherwise carry over to the next opening. The controller closes its
        // own row menu when it leaves the screen, but the footer menu is known only here.
        setOptionPressed(false);
        closeMenus();
    }
    list_->setVisible(visible);
    // Picks up what the list changed in setVisible.
    refreshValues();
}

void MenuBarPopoverBridge::setOptionPressed(bool pressed)
{
    if (optionPressed_ == pressed)
        return;
    optionPressed_ = pressed;
    refreshValues();
}

void MenuBarPopoverBridge::setReduceMotion(bool reduce)
{
    if (reduceMotion_ == reduce)
        return;
    reduceMotion_ = reduce;
    // The controller needs its own copy for the row animations; the one here only feeds the view's
    // field.
    list_->setReduceMotion(reduce);
    refreshValues();
}

// What the settings decide (the footer's switches, the tip line) is read again.
void MenuBarPopoverBridge::refreshFooterInputs() { refreshValues(); }

} // namespace orvo

#include "moc_MenuBarPopoverBridge.cpp"

#pragma once

#include "menubar/MenuBarActionEmitter.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarFooterEntries.h"
#include "menubar/OrvoProductionPresentationBridge.h"
#include "presentation/FieldTable.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <memory>
#include <set>

namespace orvo {

class AppState;
class MenuBarListController;

// The live menu-bar popover (and the HUD panel, which holds a second one) as QML sees it.
//
// Library target: OrvoMenuBar (this folder's C++; links OrvoCore, Qt Quick only for the windows).
// The QML module OrvoMenuBarQml (URI Orvo.MenuBar, files under qml/) binds to this object; the
// window loads "qrc:/Orvo/MenuBar/qml/MenuBarContentView.qml" with the initial property
// `bridge` set to one MenuBarPopoverBridge, 300 wide; its implicitHeight drives the window height
// (clamped to 80...600).
//
// Properties:
//   apps (MenuBarAppListModel, CONSTANT)  the shown rows, already searched and filtered; see its roles
//   actions (MenuBarActionEmitter, CONSTANT)  the footer's sink (the production bridge)
//   values (the field table: one map, one valuesChanged, setValue(key, value) for the writable ones):
//     appCount (int)                     rows shown; 9 or more: the list scrolls; 0: "No apps found"
//     searchText (string, writable)      the search field; filters the rows as typed
//     selectionCount (int)               rows selected; > 0 puts every row in selection mode
//     centerContent (string)             "quitSelection" | "tip" | "none"
//     quitSelectionText (string)         "Quit 3 Selected", localized
//     currentTip (string)                the usage tip line (plain text)
//     tipHovered (bool, writable)        the pointer is over the tip line (marquee)
//     footerEntries (list)               the footer menu (menuBarFooterEntriesForView), made from
//                                        footerInputs(): Alt held, the helper, the list's switches,
//                                        the windows and the updater that exist
//     updateAvailable (bool)             the updater has found an update (the menu button's dot)
//     reduceMotion (bool)                skip flashes, smoke and shakes; short fades only
//     visible (bool)                     the popover or panel is on screen; countdowns tick only then
//     menuPid (int)                      the row whose action menu is open; 0: none
//     menuItems (list)                   the open row menu: [{kind: "action"|"divider", title, icon,
//                                        destructive, action}]
//     footerMenuOpen (bool, writable)    the footer menu is open (the view tells; Escape and closing
//                                        the popover close it through closeMenusRequested)
//     highlightedIndex (int)             the keyboard's row; -1: none
//     compositing (bool)                 the desktop composites windows: corners may be see-through
//     canOpenSettings (bool)             the settings window exists; the gear is hidden otherwise
//
// Invokables:
//   toggleSelect(pid)           the row's selection toggle
//   requestQuit(pid)            the row's quit button: press, quit, then dissolve or "Quit Blocked"
//   setMoreHovered(pid, hovered)  the pointer is on (or within 12 points of) a row's "more" button:
//                               resting there 0.35 s opens that row's menu; a pointer that has
//                               not moved since the window opened (or since Escape closed a menu)
//                               opens none: it was resting there before the row came under it
//   clickMore(pid)              a click on a row's "more" button: its menu opens at once
//   setMenuHovered(hovered)     the pointer is on the open menu (within 5 points)
//   chooseMenuItem(action)      run an entry of the open menu on the menu's own row
//   closeMenus()                close the row and footer menus; true when one was open
//   menuOrigin(anchor, size)    where a menu of that size opens from its button (global
//                               coordinates): under it, else above it, inside the screen
//   moveHighlight(step), activateHighlighted()  the arrow keys and Return
//   activateOrHide(pid)         a click on the row: hide the frontmost application, else bring it forward
//   quitSelection()             the "Quit N Selected" control
//   clickTip()                  a click on the tip line: another tip
//   tipLineShown()              the tip line appeared: another tip
//   confirmBlacklist(pid)       the user confirmed the system-application warning
// Signals:
//   systemAppBlacklistConfirmationRequested(pid, title, message, cancelText, confirmText)
//                               show a modal warning; on confirm call confirmBlacklist(pid)
//   closeMenusRequested()       close the footer menu
class MenuBarPopoverBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(MenuBarAppListModel* apps READ apps CONSTANT)
    Q_PROPERTY(MenuBarActionEmitter* actions READ actions CONSTANT)

public:
    // Shows AppState::shared(), or the given state in tests.
    explicit MenuBarPopoverBridge(AppState* state = nullptr, QObject* parent = nullptr);
    ~MenuBarPopoverBridge() override;

    MenuBarAppListModel* apps() const;
    int appCount() const;
    QString searchText() const;
    void setSearchText(const QString& text);
    int selectionCount() const;
    QString centerContent() const;
    QString quitSelectionText() const;
    QString currentTip() const { return currentTip_; }
    bool tipHovered() const { return tipHovered_; }
    void setTipHovered(bool hovered);
    bool showOnboardingMenuItem() const { return optionPressed_; }
    bool helperInstalled() const { return helperInstalled_; }
    bool showHiddenApps() const;
    bool showBackgroundApps() const;
    bool updateAvailable() const { return updateAvailable_; }
    MenuBarActionEmitter* actions() const { return actions_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool isVisible() const { return visible_; }
    int menuPid() const;
    QVariantList menuItems() const;
    bool footerMenuOpen() const { return footerMenuOpen_; }
    void setFooterMenuOpen(bool open);
    int highlightedIndex() const;
    bool compositing() const { return compositing_; }
    static bool canOpenSettings() { return availableWindows().count(ShellWindow::settings) > 0; }
    // What the footer menu is made from now.
    MenuBarFooterInputs footerInputs() const;

    Q_INVOKABLE void toggleSelect(int pid);
    Q_INVOKABLE void requestQuit(int pid);
    Q_INVOKABLE void quitButtonPointerMoved(int pid);
    Q_INVOKABLE void setMoreHovered(int pid, bool hovered);
    Q_INVOKABLE void clickMore(int pid);
    Q_INVOKABLE void setMenuHovered(bool hovered);
    Q_INVOKABLE void chooseMenuItem(const QString& action);
    Q_INVOKABLE bool closeMenus();
    Q_INVOKABLE QPointF menuOrigin(const QRectF& anchor, const QSizeF& size) const;
    Q_INVOKABLE void moveHighlight(int step);
    Q_INVOKABLE void activateHighlighted();
    Q_INVOKABLE void activateOrHide(int pid);
    Q_INVOKABLE void quitSelection();
    Q_INVOKABLE void clickTip();
    Q_INVOKABLE void tipLineShown();
    Q_INVOKABLE void confirmBlacklist(int pid);

    // Set by the window that hosts the view: on screen or not, and the Option key's state.
    void setVisible(bool visible);
    void setOptionPressed(bool pressed);
    void setReduceMotion(bool reduce);
    void setCompositing(bool compositing);
    // Whether the pointer has stayed where it was when the window opened or Escape closed a menu;
    // its first move counts a hover it is already on.
    void setPointerStill(bool still);
    MenuBarListController& list() const { return *list_; }
    // The updater every popover asks (set once by the application).
    static void setUpdater(MenuBarUpdater updater);
    static const MenuBarUpdater& updater();
    // The windows that exist, which the footer's entries and the gear open (set once by the
    // application; none by default).
    static void setAvailableWindows(std::set<ShellWindow> windows);
    static const std::set<ShellWindow>& availableWindows();

Q_SIGNALS:
    void closeMenusRequested();
    void systemAppBlacklistConfirmationRequested(int pid, const QString& title, const QString& message,
                                                 const QString& cancelText, const QString& confirmText);

private:
    void refreshFooterInputs();
    void newTip();

    AppState& state_;
    std::unique_ptr<MenuBarListController> list_;
    MenuBarActionEmitter* actions_ = nullptr;
    QString currentTip_;
    bool tipHovered_ = false;
    bool optionPressed_ = false;
    bool helperInstalled_ = false;
    bool updateAvailable_ = false;
    bool reduceMotion_ = false;
    bool visible_ = false;
    bool footerMenuOpen_ = false;
    bool compositing_ = true;
    bool pointerStill_ = false;
    // The "more" button the still pointer is on (0: none).
    int stillHover_ = 0;
    struct Subscriptions;
    std::unique_ptr<Subscriptions> subs_;
};

} // namespace orvo

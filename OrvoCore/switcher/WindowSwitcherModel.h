#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "switcher/HoverMenuOverlay.h"
#include "windows/WindowModel.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

class WindowManager;

// One entry of the switcher's list: a window with the process that owns it.
struct SwitcherRow {
    QString id;        // "w-" and the window id
    WindowItem window;
    AppInstance owner; // without its windows
    QString groupName;
};

// One entry of the list as shown: an application, one of its processes, or a window. Only window
// entries are selected and switched to; the others carry a row menu for their processes.
struct SwitcherListItem {
    enum class Kind { group, instanceHeader, window };
    Kind kind = Kind::window;
    QString id; // "g-<bundle id>", "i-<pid>" or "w-<window id>"
    AppGroup group;       // group: the application with the processes listed under it
    AppInstance instance; // instanceHeader: the process with its listed windows; window: its owner
    WindowItem window;    // window only
    static constexpr double kGroupHeight = 32;
    static constexpr double kInstanceHeight = 28;
    double height() const;
    bool operator==(const SwitcherListItem&) const = default;
};

// One step of a change of the list, told before it is made (done false) and after (done true), so
// that a view's model follows row by row: rows first..last inserted or removed; row first moved
// in front of row `to` (counted before the move); rows first..last changed in place (told once,
// done); or the whole list replaced.
struct SwitcherListStep {
    enum class Kind { insert, remove, move, change, reset };
    Kind kind = Kind::change;
    bool done = false;
    int first = 0;
    int last = 0;
    int to = 0;
};

// One element of the space tab bar: a display's header or a desktop's tab.
struct SpaceTab {
    QString key; // "d-<display id>" or "s-<space id>"
    bool isDisplayHeader = false;
    QString title;
    std::uint64_t spaceID = 0;
    bool isSelected = false;
    bool isCurrent = false;
};

// What the switcher panel shows and does, apart from drawing: the windows of the chosen desktop
// that match the search text, the tab bar, the selection and its keys, switching to a window (its
// desktop with it) and to a desktop, and the row actions. Main thread only.
class WindowSwitcherModel {
public:
    struct Services {
        WindowManager* manager = nullptr;
        Scheduler* scheduler = nullptr; // nullptr: Scheduler::main()
        std::function<void()> closePanel;
        std::function<void(double seconds)> suppressAutoDismiss;
        std::function<QUuid(double timeout)> beginSpaceSwitchTransaction;
        std::function<void(const QUuid&, const QString& reason)> endSpaceSwitchTransaction;
        std::function<void()> activeSpaceChanged;
        // The window that has the focus now (_NET_ACTIVE_WINDOW); 0 when none.
        std::function<std::uint32_t()> activeWindow;
        std::function<void(const QString& bundleId)> notifyAppInteraction;
        // Asks the process to quit as a user's quit does (never a kill).
        std::function<bool(pid_t)> quitProcess;
        // The privileged helper answers: only then does the row menu offer Force Quit.
        std::function<bool()> helperInstalled;
    };

    enum class Key { returnKey, escape, down, up, other };

    static constexpr double kRowHeight = 40;

    explicit WindowSwitcherModel(Services services);
    ~WindowSwitcherModel();
    WindowSwitcherModel(const WindowSwitcherModel&) = delete;
    WindowSwitcherModel& operator=(const WindowSwitcherModel&) = delete;

    // The panel was shown / hidden.
    void appear();
    void disappear();

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    // The windows listed, in the list's order: what the keys select and switch to.
    const std::vector<SwitcherRow>& rows() const { return rows_; }
    // Everything the list shows: each application, then each of its processes, then its windows.
    const std::vector<SwitcherListItem>& listItems() const { return items_; }
    const SwitcherListItem* listItemWithID(const QString& id) const;
    // Upper bound of the list's height: 180 when empty, else the rows' heights (40 a window) + 16,
    // within 60..450.
    double listHeight() const { return listHeight_; }
    void applyFilter();

    const std::optional<QString>& selectedID() const { return selectedID_; }
    const SwitcherRow* selectedRow() const;
    void setSelectedID(const std::optional<QString>& id);
    void moveSelection(int step);

    // The tabs of the bar, and whether it is hidden (every display has exactly one desktop).
    std::vector<SpaceTab> tabs() const;
    bool tabBarHidden() const;
    std::uint64_t selectedSpaceID() const { return selectedSpaceID_; }
    std::uint64_t defaultSpaceID() const;
    bool isSpaceSelected(std::uint64_t spaceID) const;

    // A key pressed in the panel; true when it was used (it goes no further).
    // eventFlags in the stored form (Command is Super).
    bool handleKey(Key key, std::uint64_t eventFlags, const QString& characters);

    // Switches to the selected window; the panel closes first.
    void activateSelection();
    // A click on a row: selects it and switches to it.
    void clickRow(const QString& rowID);
    void selectSpace(std::uint64_t spaceID);

    void closeSelectedWindow();
    void quitSelectedApp();
    // The row menu: the panel closes, the action follows 0.1 s later.
    void closeWindowOfRow(const QString& rowID);
    void quitAppOfRow(const QString& rowID);
    void forceQuitAppOfRow(const QString& rowID);
    // The row menu of a list entry, built afresh for each opening: Close Window, Quit and, with the
    // helper installed, Force Quit in red. Its actions act on the entry as it was when the menu was
    // built: a window, one process, or every process of an application.
    std::vector<HoverMenuItem> rowMenuItems(const QString& rowID);

    // Tab bar paging over measured widths (unmeasured elements count 56 points, each +6 spacing).
    static int pageBack(const std::vector<QString>& keys, const std::map<QString, double>& widths, int index, double available);
    static int pageForward(const std::vector<QString>& keys, const std::map<QString, double>& widths, int index, double available);

    // After each change of the list, once it is complete; listStep tells its steps as they happen.
    Signal<> rowsChanged;
    Signal<const SwitcherListStep&> listStep;
    Signal<> selectionChanged;
    Signal<> tabsChanged;

private:
    Scheduler& scheduler() const;
    const SwitcherRow* rowWithID(const QString& id) const;
    void performWindowSwitch(const QUuid& session, const SwitcherRow& row);
    // seen: the window had the focus at the last look; it counts once it still has it now.
    void probe(const QUuid& session, const SwitcherRow& row, int attempt, bool crossSpace, bool seen = false);
    void spaceChanged();
    // Turns the list into `next` by removing, moving, inserting and changing entries, each step
    // told on listStep: a view keeps the rows that stayed.
    void updateItems(std::vector<SwitcherListItem> next);

    Services services_;
    QString searchText_;
    std::uint64_t selectedSpaceID_ = 0;
    std::optional<QString> selectedID_;
    QUuid switchSessionID_ = QUuid::createUuid();
    std::vector<SwitcherRow> rows_;
    std::vector<SwitcherListItem> items_;
    double listHeight_ = 180;
    bool visible_ = false;
    Subscription groupsSub_, spacesSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo

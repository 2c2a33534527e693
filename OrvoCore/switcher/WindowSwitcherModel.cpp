/*
 * Builds the switcher's list from the window manager's application groups, keeps the chosen row,
 * and carries out what the user asks of it: switch, close, quit, or change desktop. Changes in the
 * groups, the search text, the chosen desktop or the current desktop all lead to applyFilter(),
 * which rebuilds the flat rows used by the keys and passes the nested entries to updateItems(),
 * where they become small steps for the view. A switch runs from activateSelection() through
 * performWindowSwitch() to probe(), which repeats itself until the focus holds or the attempts run
 * out. One session id ties these stages together, so a newer switch silently ends an older one.
 * Work that must wait goes through the scheduler and checks first that the model still exists.
 */
#include "switcher/WindowSwitcherModel.h"

#include "platform/StringTables.h"
#include "switcher/SwitcherLog.h"
#include "windows/WindowManager.h"

#include <QLocale>

#include <algorithm>
#include <iterator>
#include <set>

namespace orvo {

namespace {
constexpr std::uint64_t kSwitcherCommandFlag = 0x100000;
constexpr std::uint64_t kSwitcherOptionFlag = 0x80000;
constexpr int kSwitcherLastProbe = 5;
// How long a window must keep the focus it was given before the switch counts.
constexpr double kSwitcherSettleTime = 0.15;

bool switcherContainsFolded(const QString& haystack, const QString& needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}
} // namespace

WindowSwitcherModel::WindowSwitcherModel(Services services) : services_(std::move(services))
{
    if (!services_.manager)
        return;
    // While the panel is hidden the groups may change without any work here; appear() filters
    // again and so catches up. Desktop changes are followed even when hidden, because the chosen
    // desktop and an open transaction depend on them.
    groupsSub_ = services_.manager->appGroups.subscribeAfterChange([this](const auto&) {
        if (visible_)
            applyFilter();
    });
    spacesSub_ = services_.manager->currentSpaceByDisplay.subscribeAfterChange([this](const auto&) { spaceChanged(); });
}

WindowSwitcherModel::~WindowSwitcherModel() { *alive_ = false; }

Scheduler& WindowSwitcherModel::scheduler() const { return services_.scheduler ? *services_.scheduler : Scheduler::main(); }

void WindowSwitcherModel::appear()
{
    visible_ = true;
    // Each opening starts without a choice: the last switch's window would otherwise stay chosen, so
    // that the keys moved on from it, or Return went back to it.
    setSelectedID(std::nullopt);
    // Zero means that no desktop was chosen yet. A choice left from an earlier opening is kept,
    // and an unknown default (0) is not stored, so that later calls still ask for it.
    const std::uint64_t fallback = defaultSpaceID();
    if (selectedSpaceID_ == 0 && fallback != 0)
        selectedSpaceID_ = fallback;
    applyFilter();
    tabsChanged.emit();
}

void WindowSwitcherModel::disappear() { visible_ = false; }

void WindowSwitcherModel::setSearchText(const QString& text)
{
    if (text == searchText_)
        return;
    searchText_ = text;
    applyFilter();
}

// Tries three sources in order: the desktop shown on the first display, the first entry of the
// published map, and last the manager's own answer. It never looks at selectedSpaceID_, so
// selectSpace() can use it to tell whether the wanted desktop is already shown.
std::uint64_t WindowSwitcherModel::defaultSpaceID() const
{
    if (!services_.manager)
        return 0;
    const auto& displays = services_.manager->displayGroups.get();
    const auto& current = services_.manager->currentSpaceByDisplay.get();
    if (!displays.empty()) {
        const auto it = current.find(displays.front().id);
        if (it != current.end())
            return it->second;
    }
    if (!current.empty())
        return current.begin()->second;
    return services_.manager->currentSpaceID();
}

bool WindowSwitcherModel::isSpaceSelected(std::uint64_t spaceID) const
{
    return selectedSpaceID_ != 0 ? spaceID == selectedSpaceID_ : spaceID == defaultSpaceID();
}

// Displays without desktops are not counted, so each counted display adds at least one desktop,
// and displays can only reach spaces when each has exactly one. Two displays with one desktop each
// give 2 >= 2 and hide the bar; with two and one it is 2 >= 3 and the bar stays. With no desktops
// at all the answer is false.
bool WindowSwitcherModel::tabBarHidden() const
{
    if (!services_.manager)
        return false;
    std::size_t displays = 0;
    std::size_t spaces = 0;
    for (const auto& display : services_.manager->displayGroups.get())
        if (!display.spaces.empty()) {
            ++displays;
            spaces += display.spaces.size();
        }
    return spaces > 0 && displays >= spaces;
}

std::vector<SpaceTab> WindowSwitcherModel::tabs() const
{
    std::vector<SpaceTab> out;
    if (!services_.manager)
        return out;
    std::vector<const DisplayInfo*> displays;
    for (const auto& display : services_.manager->displayGroups.get())
        if (!display.spaces.empty())
            displays.push_back(&display);
    const auto& current = services_.manager->currentSpaceByDisplay.get();
    for (const DisplayInfo* display : displays) {
        // A display's name is only worth a heading when there is another display to tell it from.
        // The prefixes d- and s- keep the ids of headings and desktops apart.
        if (displays.size() >= 2)
            out.push_back({QStringLiteral("d-") + display->id, true, display->name, 0, false, false});
        const auto currentHere = current.find(display->id);
        for (const Space& space : display->spaces) {
            const auto id = std::uint64_t(space.id);
            out.push_back({QStringLiteral("s-") + QString::number(id), false, space.title(), id, isSpaceSelected(id),
                           currentHere != current.end() && currentHere->second == id});
        }
    }
    return out;
}

// Makes two results in one pass: rows_, the windows alone in list order, which the arrow keys
// walk, and the nested entries, where an application comes before its processes and a process
// before its windows. Selection is left alone: a chosen window that is filtered out keeps its id
// in selectedID_, but selectedRow() then gives nullptr.
void WindowSwitcherModel::applyFilter()
{
    if (!services_.manager)
        return;
    // Done here rather than on a worker: even 500 windows filter in well under a millisecond, and a
    // newer search simply replaces the result.
    const std::uint64_t space = selectedSpaceID_ != 0 ? selectedSpaceID_ : defaultSpaceID();
    const QString needle = searchText_.toLower();
    std::set<std::uint64_t> currentSpaces;
    for (const auto& [display, id] : services_.manager->currentSpaceByDisplay.get())
        currentSpaces.insert(id);
    const bool singleSpaces = tabBarHidden();

    std::vector<SwitcherRow> rows;
    std::vector<SwitcherListItem> items;
    for (const AppGroup& group : services_.manager->appGroups.get()) {
        // The copy is emptied and refilled with only the processes that keep a window, so the
        // group entry later stands for what the list shows, not for the whole application.
        AppGroup keptGroup = group;
        keptGroup.instances.clear();
        std::vector<SwitcherListItem> groupItems;
        for (const AppInstance& instance : group.instances) {
            // Each row names its owner without the owner's windows: copied once here, not once a row.
            AppInstance owner = instance;
            owner.windows.clear();
            AppInstance keptInstance = owner;
            std::vector<SwitcherListItem> windowItems;
            for (const WindowItem& window : instance.windows) {
                // Windows on layer 100 or above are listed whichever desktop is chosen; the others
                // must pass the desktop test below.
                bool onSpace = window.layer >= 100;
                if (!onSpace) {
                    // With the tab bar hidden the user can't pick a desktop, so a window counts if
                    // it is on the current desktop of any display. Otherwise only the chosen
                    // desktop counts: with desktop 2 chosen, a window on 1 and 2 is listed and one
                    // on 3 is not.
                    if (singleSpaces)
                        onSpace = std::any_of(window.spaceIDs.begin(), window.spaceIDs.end(), [&](auto id) { return currentSpaces.count(id) > 0; });
                    else
                        onSpace = std::find(window.spaceIDs.begin(), window.spaceIDs.end(), space) != window.spaceIDs.end();
                }
                if (!onSpace)
                    continue;
                // One match among the group's name, the process's name and the title is enough, so
                // typing an application's name keeps all its windows on this desktop, whatever
                // their titles.
                if (!needle.isEmpty() && !switcherContainsFolded(group.name, needle) && !switcherContainsFolded(instance.appName, needle)
                    && !switcherContainsFolded(window.title, needle))
                    continue;
                keptInstance.windows.push_back(window);
                SwitcherRow row;
                row.id = QStringLiteral("w-") + QString::number(window.id);
                row.window = window;
                row.owner = owner;
                row.groupName = group.name;
                SwitcherListItem item;
                item.kind = SwitcherListItem::Kind::window;
                item.id = row.id;
                item.instance = row.owner;
                item.window = window;
                windowItems.push_back(std::move(item));
                rows.push_back(std::move(row));
            }
            if (keptInstance.windows.empty())
                continue;
            // Copied into the group before the header takes it by move below; the other way round
            // the group would receive an emptied instance.
            keptGroup.instances.push_back(keptInstance);
            SwitcherListItem header;
            header.kind = SwitcherListItem::Kind::instanceHeader;
            header.id = QStringLiteral("i-") + QString::number(instance.pid);
            header.instance = std::move(keptInstance);
            groupItems.push_back(std::move(header));
            std::move(windowItems.begin(), windowItems.end(), std::back_inserter(groupItems));
        }
        if (keptGroup.instances.empty())
            continue;
        SwitcherListItem head;
        head.kind = SwitcherListItem::Kind::group;
        head.id = QStringLiteral("g-") + group.bundleIdentifier;
        head.group = std::move(keptGroup);
        items.push_back(std::move(head));
        std::move(groupItems.begin(), groupItems.end(), std::back_inserter(items));
    }
    // Replaced before updateItems() emits its steps, so that a listener asking for a row during a
    // step finds the new ones. Pointers from rowWithID() or selectedRow() taken before this line
    // are no longer valid.
    rows_ = std::move(rows);
    updateItems(std::move(items));
    double height = 16;
    for (const auto& item : items_)
        height += item.height();
    // An empty list gets a fixed 180 rather than the lower limit of 60. Otherwise the sum of the
    // entries plus 16 is kept within 60 and 450, so entries adding up to 500 give 516 and are cut
    // to 450.
    listHeight_ = items_.empty() ? 180.0 : std::clamp(height, 60.0, 450.0);
    rowsChanged.emit();
}

// Turns items_ into next by removals first, then moves, insertions and changes. Each step that
// alters the structure is told before and after it happens, with done false and then true. From A
// B C D to C A E it removes D, then B, moves C from 1 to 0, and inserts E at 2.
void WindowSwitcherModel::updateItems(std::vector<SwitcherListItem> next)
{
    using Kind = SwitcherListStep::Kind;
    const auto tell = [this](Kind kind, bool done, std::size_t first, std::size_t last, std::size_t to = 0) {
        listStep.emit(SwitcherListStep{kind, done, int(first), int(last), int(to)});
    };
    std::set<QString> nextIDs;
    for (const auto& item : next)
        nextIDs.insert(item.id);
    std::set<QString> shownIDs;
    for (const auto& item : items_)
        shownIDs.insert(item.id);
    // Entries are matched by id; should one repeat, the list is simply replaced.
    if (nextIDs.size() != next.size() || shownIDs.size() != items_.size()) {
        tell(Kind::reset, false, 0, 0);
        items_ = std::move(next);
        tell(Kind::reset, true, 0, 0);
        return;
    }
    // What went, from the back so that the indexes in front stay; neighbours go together.
    for (std::size_t end = items_.size(); end > 0;) {
        if (nextIDs.count(items_[end - 1].id)) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && !nextIDs.count(items_[first - 1].id))
            --first;
        // The indexes are those of the list before the removal, and last is included. The first
        // call must come while the entries are still there, the second once they are gone.
        tell(Kind::remove, false, first, end - 1);
        items_.erase(items_.begin() + std::ptrdiff_t(first), items_.begin() + std::ptrdiff_t(end));
        tell(Kind::remove, true, first, end - 1);
        end = first;
    }
    std::set<QString> keptIDs;
    for (const auto& item : items_)
        keptIDs.insert(item.id);
    // Front to back: each place holds its entry already, gets it moved up from further down, or
    // gets the new entries that come there.
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (i >= items_.size() || items_[i].id != next[i].id) {
            const auto found = std::find_if(items_.begin() + std::ptrdiff_t(std::min(i, items_.size())), items_.end(),
                                            [&](const SwitcherListItem& item) { return item.id == next[i].id; });
            if (found == items_.end()) {
                // Collects neighbouring new entries into one insertion. The run stops at the first
                // id that survived the removals, since that entry is already in items_ and has to
                // be moved instead.
                std::size_t end = i + 1;
                while (end < next.size() && !keptIDs.count(next[end].id))
                    ++end;
                tell(Kind::insert, false, i, end - 1);
                items_.insert(items_.begin() + std::ptrdiff_t(i), std::make_move_iterator(next.begin() + std::ptrdiff_t(i)),
                              std::make_move_iterator(next.begin() + std::ptrdiff_t(end)));
                tell(Kind::insert, true, i, end - 1);
                // Everything up to end - 1 was moved out of next and must not be read again; the
                // loop's own increment goes on with the first entry after the run.
                i = end - 1;
                continue;
            }
            const auto from = std::size_t(found - items_.begin());
            tell(Kind::move, false, from, from, i);
            // Everything in front of i is already in its final place, so the entry found lies
            // behind i. Rotating brings it to i and shifts those between back by one, keeping
            // their order: moving 3 to 1 turns A B C D into A D B C.
            std::rotate(items_.begin() + std::ptrdiff_t(i), found, found + 1);
            tell(Kind::move, true, from, from, i);
        }
        // The same id may carry new content, such as another title or a shorter list of windows.
        // Only then is a change told, and only after it was made, since no index shifts.
        if (!(items_[i] == next[i])) {
            items_[i] = std::move(next[i]);
            tell(Kind::change, true, i, i);
        }
    }
}

double SwitcherListItem::height() const
{
    switch (kind) {
    case Kind::group: return kGroupHeight;
    case Kind::instanceHeader: return kInstanceHeight;
    case Kind::window: break;
    }
    return WindowSwitcherModel::kRowHeight;
}

// The pointer leads into items_ and lasts only until the next updateItems(). Callers that go on
// after closing the panel copy what they need first.
const SwitcherListItem* WindowSwitcherModel::listItemWithID(const QString& id) const
{
    for (const auto& item : items_)
        if (item.id == id)
            return &item;
    return nullptr;
}

const SwitcherRow* WindowSwitcherModel::rowWithID(const QString& id) const
{
    for (const auto& row : rows_)
        if (row.id == id)
            return &row;
    return nullptr;
}

const SwitcherRow* WindowSwitcherModel::selectedRow() const { return selectedID_ ? rowWithID(*selectedID_) : nullptr; }

void WindowSwitcherModel::setSelectedID(const std::optional<QString>& id)
{
    if (id == selectedID_)
        return;
    selectedID_ = id;
    selectionChanged.emit();
}

// Without a visible choice the index starts at -1, so one step down gives the first row, and one
// step up gives -2, which is clamped to the first row too. At both ends the selection stays and
// does not wrap round.
void WindowSwitcherModel::moveSelection(int step)
{
    if (rows_.empty())
        return;
    int index = -1;
    if (const SwitcherRow* row = selectedRow())
        index = int(row - rows_.data());
    index = std::clamp(index + step, 0, int(rows_.size()) - 1);
    setSelectedID(rows_[std::size_t(index)].id);
}

// Returns true when the key is taken, even if there was nothing to act on, so that the caller does
// not treat it as typed text. Letters are compared in lower case, which makes Shift or Caps Lock
// irrelevant.
bool WindowSwitcherModel::handleKey(Key key, std::uint64_t eventFlags, const QString& characters)
{
    switch (key) {
    case Key::returnKey:
        // Typing a name and pressing Return means the first match: the list is the search's answer.
        if (!selectedRow() && !rows_.empty())
            setSelectedID(rows_.front().id);
        activateSelection();
        return true;
    case Key::escape:
        if (services_.closePanel)
            services_.closePanel();
        return true;
    case Key::down: moveSelection(1); return true;
    case Key::up: moveSelection(-1); return true;
    case Key::other: break;
    }
    const QString lower = characters.toLower();
    if ((eventFlags & kSwitcherCommandFlag) && lower == QLatin1String("w")) {
        closeSelectedWindow();
        return true;
    }
    if ((eventFlags & kSwitcherCommandFlag) && lower == QLatin1String("q")) {
        quitSelectedApp();
        return true;
    }
    if ((eventFlags & kSwitcherOptionFlag) && (lower == QLatin1String("l") || lower == QLatin1String("i") || lower == QLatin1String("d"))) {
        if (selectedRow() && services_.manager)
            services_.manager->refresh();
        return true;
    }
    return false;
}

void WindowSwitcherModel::activateSelection()
{
    const SwitcherRow* selected = selectedRow();
    if (!selected)
        return;
    // A copy, since closing the panel or a new pass of the window list may rebuild rows_ before
    // the delayed part runs.
    const SwitcherRow row = *selected;
    const QUuid session = QUuid::createUuid();
    // Storing a fresh id makes all stages of an earlier switch stop at their next check, so two
    // switches never compete for the focus.
    switchSessionID_ = session;
    qCInfo(log::windowHUD(), "[WindowHUD][Switch] select onScreen=%s", row.window.isOnScreen ? "true" : "false");
    if (row.owner.bundleIdentifier && services_.notifyAppInteraction)
        services_.notifyAppInteraction(*row.owner.bundleIdentifier);
    if (services_.closePanel)
        services_.closePanel();
    // The delayed call may come after the model is gone. It holds only a weak pointer, and this
    // may be touched only once lock() has succeeded; the other delayed calls follow the same rule.
    std::weak_ptr<bool> alive = alive_;
    scheduler().after(0.05, [this, alive, session, row] {
        if (alive.lock())
            performWindowSwitch(session, row);
    });
}

void WindowSwitcherModel::clickRow(const QString& rowID)
{
    if (!rowWithID(rowID))
        return; // an application's or a process's row: nothing to switch to
    setSelectedID(rowID);
    activateSelection();
}

void WindowSwitcherModel::performWindowSwitch(const QUuid& session, const SwitcherRow& row)
{
    if (session != switchSessionID_ || !services_.manager)
        return;
    const auto spaces = services_.manager->querySpaces(row.window.id);
    // Read now: the published list may lag behind a desktop change.
    const auto current = services_.manager->currentSpaceIDsByDisplay();
    // A window for which no desktop is reported counts as being on the current one. That is also
    // what makes spaces.front() valid further down: the path across desktops is reached only with
    // at least one entry.
    const bool onCurrentSpace = spaces.empty() || std::any_of(spaces.begin(), spaces.end(), [&](std::uint64_t id) {
                                    return std::any_of(current.begin(), current.end(), [id](const auto& entry) { return entry.second == id; });
                                });
    const bool crossSpace = !(onCurrentSpace || row.window.isOnScreen);
    if (!crossSpace) {
        services_.manager->focusWindow(row.window.id, row.owner.pid);
        probe(session, row, 0, false);
        return;
    }
    // Window managers may refuse to hand the focus to a window on a desktop not shown (they mark
    // it urgent instead): its desktop comes first, then the window.
    std::weak_ptr<bool> alive = alive_;
    services_.manager->switchToSpaceSafe(spaces.front(), [this, alive, session, row](SpaceSwitchOutcome outcome) {
        // The switch takes time, and the user may have chosen another window meanwhile; the result
        // then belongs to nobody. Otherwise the focus is asked for even if the desktop switch
        // failed, and the probes find out whether it worked.
        if (!alive.lock() || session != switchSessionID_)
            return;
        services_.manager->recordSpaceSwitch(outcome.succeeded);
        services_.manager->focusWindow(row.window.id, row.owner.pid);
        probe(session, row, 0, true);
    });
}

// Checks whether the window has the focus, where seen means that the previous look already found
// it there. In the good case attempt 0 finds it, the same attempt looks again after 0.15 s with
// seen true, and success is recorded. If the focus has left by then, it is asked for again and the
// next attempt follows.
void WindowSwitcherModel::probe(const QUuid& session, const SwitcherRow& row, int attempt, bool crossSpace, bool seen)
{
    if (session != switchSessionID_ || !services_.manager)
        return;
    if (!seen)
        qCInfo(log::windowHUD(), "[WindowHUD][Switch] probe attempt=%d", attempt);
    const std::uint32_t active = services_.activeWindow ? services_.activeWindow() : 0;
    std::weak_ptr<bool> alive = alive_;
    if (active == row.window.id) {
        // On the last attempt a single sighting is enough, as no attempt would be left to ask
        // again should the focus go back.
        if (seen || attempt >= kSwitcherLastProbe) {
            qCInfo(log::windowHUD(), "[WindowHUD][Switch] raise ok attempt=%d ok=true", attempt);
            services_.manager->recordWindowFocus(row.owner.bundleIdentifier, row.owner.appName, true, crossSpace);
            return;
        }
        // A window manager may still hand the focus back to the window it had before (its
        // fallback for the panel that just went): the switch counts once the focus has stayed.
        scheduler().after(kSwitcherSettleTime, [this, alive, session, row, attempt, crossSpace] {
            if (alive.lock())
                probe(session, row, attempt, crossSpace, true);
        });
        return;
    }
    if (seen)
        qCInfo(log::windowHUD(), "[WindowHUD][Switch] the focus went back; asking again");
    if (attempt >= kSwitcherLastProbe) {
        qCWarning(log::windowHUD(), "[WindowHUD][Switch] raise miss attempt=%d", attempt);
        services_.manager->recordWindowFocus(row.owner.bundleIdentifier, row.owner.appName, false, crossSpace);
        return;
    }
    // Asked again: a window manager may drop a request that came while it was busy.
    if (attempt > 0 || seen)
        services_.manager->focusWindow(row.window.id, row.owner.pid);
    // The wait grows by 0.1 s with each attempt: 0.1 s after attempt 0, 0.2 s after 1, up to 0.5 s
    // after 4.
    const double wait = attempt == 0 ? 0.1 : attempt * 0.1 + 0.1;
    scheduler().after(wait, [this, alive, session, row, attempt, crossSpace] {
        if (alive.lock())
            probe(session, row, attempt + 1, crossSpace);
    });
}

void WindowSwitcherModel::selectSpace(std::uint64_t spaceID)
{
    // Comes before anything else, because changing the desktop can take the focus from the panel,
    // which would otherwise count as the user turning elsewhere.
    if (services_.suppressAutoDismiss)
        services_.suppressAutoDismiss(3.0);
    const bool changed = selectedSpaceID_ != spaceID;
    selectedSpaceID_ = spaceID;
    if (changed) {
        applyFilter();
        tabsChanged.emit();
    }
    if (!services_.manager)
        return;
    // The tab was already marked above, but the desktop itself is on show, so a fresh window list
    // is all that is needed. No transaction is opened, as no desktop change would come to end it.
    if (spaceID == defaultSpaceID()) {
        qCInfo(log::windowHUD(), "[Switch] Already on target space, refreshing");
        services_.manager->refresh();
        return;
    }
    const QUuid transaction = services_.beginSpaceSwitchTransaction ? services_.beginSpaceSwitchTransaction(1.6) : QUuid();
    std::weak_ptr<bool> alive = alive_;
    services_.manager->switchToSpaceSafe(spaceID, [this, alive, transaction](SpaceSwitchOutcome outcome) {
        if (!alive.lock())
            return;
        const QString method = spaceSwitchMethodText(outcome.method);
        qCInfo(log::windowHUD(), "[Switch] Space switch result success=%d method=%s", int(outcome.succeeded), qUtf8Printable(method));
        services_.manager->recordSpaceSwitch(outcome.succeeded);
        // Only a failure ends the transaction here. After a success the desktop change itself
        // arrives in spaceChanged(), which passes it on through activeSpaceChanged.
        if (!outcome.succeeded) {
            if (services_.endSpaceSwitchTransaction)
                services_.endSpaceSwitchTransaction(transaction, QStringLiteral("switch_failed"));
            qCWarning(log::windowHUD(), "[Switch] Space switch failed method=%s", qUtf8Printable(method));
        }
    });
    // Runs whatever the outcome, so the list is brought up to date even if no change was
    // announced.
    scheduler().after(0.6, [this, alive] {
        if (!alive.lock())
            return;
        services_.manager->refresh();
        qCInfo(log::windowHUD(), "[Switch] Space switch safety-net refresh");
    });
}

void WindowSwitcherModel::spaceChanged()
{
    if (!services_.manager)
        return;
    const std::uint64_t current = services_.manager->currentSpaceID();
    const auto& displays = services_.manager->displayGroups.get();
    bool onFirstDisplay = false;
    if (!displays.empty())
        for (const Space& space : displays.front().spaces)
            onFirstDisplay = onFirstDisplay || std::uint64_t(space.id) == selectedSpaceID_;
    // The choice follows the current desktop only if it lay on the first display or none was made.
    // With desktops 1 and 2 on the first display, a choice of 1 becomes 2 when 2 is shown, while a
    // choice of 5 on another display stays.
    if (onFirstDisplay || selectedSpaceID_ == 0)
        selectedSpaceID_ = current;
    // Told even when the panel is not visible, since it may have stepped aside for the very
    // transaction that this ends.
    if (services_.activeSpaceChanged)
        services_.activeSpaceChanged();
    if (visible_) {
        applyFilter();
        tabsChanged.emit();
    }
}

// Unlike closeWindowOfRow(), this leaves the panel open, so several windows can be closed one
// after another from the keyboard.
void WindowSwitcherModel::closeSelectedWindow()
{
    if (const SwitcherRow* row = selectedRow(); row && services_.manager)
        services_.manager->closeWindow(row->window);
}

void WindowSwitcherModel::quitSelectedApp()
{
    if (const SwitcherRow* row = selectedRow(); row && services_.quitProcess)
        services_.quitProcess(row->owner.pid);
}

namespace {
// The processes a list entry stands for: a window's owner, a process, or every process of an
// application, in order.
std::vector<AppInstance> switcherProcessesOf(const SwitcherListItem& item)
{
    // The group was refilled by applyFilter(), so these are just the processes with a window in
    // the list. With a search or another desktop chosen, further processes of the application are
    // not included.
    if (item.kind == SwitcherListItem::Kind::group)
        return item.group.instances;
    return {item.instance};
}
} // namespace

void WindowSwitcherModel::closeWindowOfRow(const QString& rowID)
{
    const SwitcherListItem* found = listItemWithID(rowID);
    if (!found || !services_.manager)
        return;
    // Closing a process or an application's entry closes what it stands for: its processes quit.
    if (found->kind != SwitcherListItem::Kind::window) {
        quitAppOfRow(rowID);
        return;
    }
    const WindowItem window = found->window;
    if (services_.closePanel)
        services_.closePanel();
    std::weak_ptr<bool> alive = alive_;
    scheduler().after(0.1, [this, alive, window] {
        if (alive.lock())
            services_.manager->closeWindow(window);
    });
}

void WindowSwitcherModel::quitAppOfRow(const QString& rowID)
{
    const SwitcherListItem* found = listItemWithID(rowID);
    if (!found)
        return;
    // The process ids are gathered before the panel closes, because found may point to a replaced
    // entry afterwards.
    std::vector<pid_t> pids;
    for (const AppInstance& instance : switcherProcessesOf(*found))
        pids.push_back(instance.pid);
    if (services_.closePanel)
        services_.closePanel();
    std::weak_ptr<bool> alive = alive_;
    scheduler().after(0.1, [this, alive, pids] {
        if (!alive.lock() || !services_.quitProcess)
            return;
        for (const pid_t pid : pids)
            services_.quitProcess(pid);
    });
}

void WindowSwitcherModel::forceQuitAppOfRow(const QString& rowID)
{
    const SwitcherListItem* found = listItemWithID(rowID);
    if (!found || !services_.manager)
        return;
    const SwitcherListItem item = *found;
    if (services_.closePanel)
        services_.closePanel();
    std::weak_ptr<bool> alive = alive_;
    scheduler().after(0.1, [this, alive, item] {
        if (!alive.lock())
            return;
        // For a window's entry the instance is its owner, so the whole process is forced to quit,
        // not the one window. An application's entry goes to the manager as a group, followed by a
        // refresh 0.5 s later to show what is left.
        if (item.kind != SwitcherListItem::Kind::group) {
            services_.manager->forceQuitInstance(item.instance);
            return;
        }
        services_.manager->killAppGroup(item.group);
        scheduler().after(0.5, [this, alive] {
            if (alive.lock())
                services_.manager->refresh();
        });
    });
}

std::vector<HoverMenuItem> WindowSwitcherModel::rowMenuItems(const QString& rowID)
{
    if (!listItemWithID(rowID))
        return {};
    std::weak_ptr<bool> alive = alive_;
    // Builds the callback for one menu entry. It keeps the row's id and not the entry, so the row
    // is looked up again when clicked, and an entry that has left the list since the menu opened
    // does nothing.
    const auto act = [this, alive, rowID](void (WindowSwitcherModel::*step)(const QString&)) {
        return [this, alive, rowID, step] {
            if (alive.lock())
                (this->*step)(rowID);
        };
    };
    std::vector<HoverMenuItem> items{HoverMenuItem::makeAction(localizedString(QStringLiteral("关闭窗口")), QStringLiteral("xmark"), false,
                                                               act(&WindowSwitcherModel::closeWindowOfRow)),
                                     HoverMenuItem::makeAction(localizedString(QStringLiteral("退出进程")), QStringLiteral("power"), false,
                                                               act(&WindowSwitcherModel::quitAppOfRow))};
    if (services_.helperInstalled && services_.helperInstalled()) {
        items.push_back(HoverMenuItem::divider());
        items.push_back(HoverMenuItem::makeAction(localizedString(QStringLiteral("Force Quit")), QStringLiteral("bolt.fill"), true,
                                                  act(&WindowSwitcherModel::forceQuitAppOfRow)));
    }
    return items;
}

namespace {
// A measured tab counts with 6 added to its width; one not measured yet counts as 56, so paging
// works before the widths are known.
double switcherPagingWidth(const std::map<QString, double>& widths, const QString& key)
{
    const auto it = widths.find(key);
    return it != widths.end() ? it->second + 6 : 56;
}
} // namespace

// Walks back from the tab before index until the widths passed fill 90 percent of the available
// space, and returns that tab, or 0 if the start comes first. With tabs of 94 (100 with the
// addition), 500 available and index 10, tabs 9 to 5 add up to 500, which reaches 450, so the
// result is 5.
int WindowSwitcherModel::pageBack(const std::vector<QString>& keys, const std::map<QString, double>& widths, int index, double available)
{
    int i = index - 1;
    if (i < 0)
        return 0;
    double sum = 0;
    for (; i > 0; --i) {
        if (i < int(keys.size()))
            sum += switcherPagingWidth(widths, keys[std::size_t(i)]);
        if (sum >= 0.9 * available)
            break;
    }
    return i;
}

// The counterpart going forward, adding from index itself and returning the tab after the one that
// reaches 90 percent. With ten tabs of 94 and 500 available, index 0 gives 5. From index 7 only
// 300 is left, the limit is not reached, and the result stays 7.
int WindowSwitcherModel::pageForward(const std::vector<QString>& keys, const std::map<QString, double>& widths, int index, double available)
{
    int next = index;
    double sum = 0;
    for (int i = std::max(index, 0); i < int(keys.size()); ++i) {
        sum += switcherPagingWidth(widths, keys[std::size_t(i)]);
        if (sum >= 0.9 * available) {
            next = i + 1;
            break;
        }
    }
    // Keeps the result on an existing tab when the last one reached the limit. Without keys the
    // inner value is at most -1, and the outer limit makes it 0.
    return std::max(0, std::min(next, int(keys.size()) - 1));
}

} // namespace orvo

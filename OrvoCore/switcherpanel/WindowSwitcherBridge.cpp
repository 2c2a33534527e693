/*
 * Stands between the switcher's model and the panel's view. The model's signals, subscribed to in
 * the constructor, come in here: steps of a list change go straight to the rows model, while
 * selection, tabs, search text and menu state are published as named values. The view's keys,
 * clicks and pointer reports go the other way, by row number, and are turned into row ids before
 * they reach the model. changed() refreshes the values at once unless a Batch is open, and then
 * the outermost Batch does it when it ends.
 */
#include "switcherpanel/WindowSwitcherBridge.h"

#include "platform/StoredKeys.h"
#include "platform/StringTables.h"
#include "platform/x11/X11KeyPresses.h"
#include "switcher/HoverMenuOverlay.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/WindowHUDController.h"
#include "switcher/WindowSwitcherModel.h"


namespace orvo {

// The texts are noted at construction, so the first refreshPresentation() reports them only if the
// language has changed since.
SwitcherRowsModel::SwitcherRowsModel(WindowSwitcherModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), wordsGiven_(wordsInUse())
{
}

// The list is flat: a valid parent is itself a row, and a row has no children.
int SwitcherRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(model_.listItems().size()); }

QVariant SwitcherRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(model_.listItems().size()))
        return {};
    const SwitcherListItem& item = model_.listItems()[std::size_t(index.row())];
    using Kind = SwitcherListItem::Kind;
    // A process's header carries one mark, that of its first window: protected before blacklisted.
    const WindowItem* marked = item.kind == Kind::window ? &item.window
                             : item.kind == Kind::instanceHeader && !item.instance.windows.empty() ? &item.instance.windows.front()
                                                                                                    : nullptr;
    switch (role) {
    case RowIdRole: return item.id;
    case TitleRole:
        switch (item.kind) {
        case Kind::group: return item.group.name;
        case Kind::instanceHeader: return item.instance.appName;
        case Kind::window: break;
        }
        // Only windows get here, since the two header kinds have returned above.
        return item.window.title.isEmpty() ? localizedString(QStringLiteral("Untitled Window")) : item.window.title;
    case AppNameRole: return item.kind == Kind::group ? item.group.name : item.instance.appName;
    case IconRole: {
        // The group's plain string is wrapped in an optional so that both branches have one type.
        // The reference keeps the resulting temporary alive to the end of the block.
        const auto& bundleId = item.kind == Kind::group ? std::optional<QString>(item.group.bundleIdentifier) : item.instance.bundleIdentifier;
        if (!iconSource || !bundleId || bundleId->isEmpty())
            return QString();
        QString source = iconSource(*bundleId);
        // Noted even though data() is const, hence the mutable map: refreshPresentation() compares
        // against what was handed out here.
        iconsGiven_[*bundleId] = source;
        return source;
    }
    case ProtectedRole: return marked && marked->isProtected;
    case BlacklistedRole:
        // A window's row can show both marks, a header only one. If the first window is protected
        // and blacklisted, its own row answers true to both roles, while the header answers true
        // to ProtectedRole and false here.
        return marked && marked->isBlacklisted && (item.kind == Kind::window || !marked->isProtected);
    case SelectedRole: return item.kind == Kind::window && model_.selectedID() == item.id;
    case KindRole:
        return item.kind == Kind::group ? QStringLiteral("group") : item.kind == Kind::instanceHeader ? QStringLiteral("instance") : QStringLiteral("window");
    case CountTextRole: {
        if (item.kind != Kind::instanceHeader)
            return QString();
        const auto count = item.instance.windows.size();
        // The number goes in after the lookup, so a translation may put %d wherever it likes. One
        // window gives "1 window"; 0 and 3 both take the plural.
        return localizedString(count == 1 ? QStringLiteral("%d window") : QStringLiteral("%d windows"))
            .replace(QStringLiteral("%d"), QString::number(count));
    }
    default: return {};
    }
}

QHash<int, QByteArray> SwitcherRowsModel::roleNames() const
{
    return {{RowIdRole, "rowId"},         {TitleRole, "title"},       {AppNameRole, "appName"},  {IconRole, "iconSource"},
            {ProtectedRole, "isProtected"}, {BlacklistedRole, "isBlacklisted"}, {SelectedRole, "isSelected"},
            {KindRole, "kind"},           {CountTextRole, "countText"}};
}

// Insert, remove, move and reset come as two steps: Qt needs the begin call before the rows change
// and the end call after, so a pair must not be split or nested in another.
void SwitcherRowsModel::follow(const SwitcherListStep& step)
{
    using Kind = SwitcherListStep::Kind;
    switch (step.kind) {
    case Kind::insert: step.done ? endInsertRows() : beginInsertRows({}, step.first, step.last); break;
    case Kind::remove: step.done ? endRemoveRows() : beginRemoveRows({}, step.first, step.last); break;
    // step.to goes to Qt unchanged, so it has to follow Qt's rule: the row, numbered before the
    // move, in front of which the rows land. Moving row 1 to just below row 3 needs 4. The cast
    // drops beginMoveRows()'s bool so that both branches are void.
    case Kind::move: step.done ? endMoveRows() : void(beginMoveRows({}, step.first, step.last, {}, step.to)); break;
    // A change has no begin and end. With no roles named, Qt takes every role of these rows as
    // changed.
    case Kind::change: Q_EMIT dataChanged(index(step.first), index(step.last)); break;
    case Kind::reset: step.done ? endResetModel() : beginResetModel(); break;
    }
}

QString SwitcherRowsModel::wordsInUse()
{
    // Joined into one string, so that a single comparison notices a change in any of the three
    // texts.
    return localizedString(QStringLiteral("Untitled Window")) + QLatin1Char('\n') + localizedString(QStringLiteral("%d window"))
        + QLatin1Char('\n') + localizedString(QStringLiteral("%d windows"));
}

void SwitcherRowsModel::refreshPresentation()
{
    QList<int> roles;
    bool iconsChanged = false;
    if (iconSource)
        for (auto& [bundleId, given] : iconsGiven_) {
            // Only applications whose icon was handed out are asked about again. The new answer is
            // stored for each of them, even once a difference has been found, so the next call
            // compares with current values.
            QString now = iconSource(bundleId);
            iconsChanged = iconsChanged || now != given;
            given = std::move(now);
        }
    if (iconsChanged)
        roles.push_back(IconRole);
    if (QString words = wordsInUse(); words != wordsGiven_) {
        wordsGiven_ = std::move(words);
        // Titles are included because a window without one shows a translated text.
        roles << TitleRole << CountTextRole;
    }
    // An empty role list would mean "all roles" to Qt, so nothing is sent when nothing differs. An
    // empty list of rows has no first or last index to name.
    if (!roles.isEmpty() && rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), roles);
}

void SwitcherRowsModel::selectionMoved(int previous, int current)
{
    // Either number may be -1 for no selection. Going from 2 to -1 repaints row 2 alone, and only
    // its SelectedRole.
    for (int row : {previous, current})
        if (row >= 0 && row < rowCount())
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

WindowSwitcherBridge::WindowSwitcherBridge(WindowSwitcherModel& model, WindowHUDController* controller, QObject* parent)
    : FieldTable(parent), model_(model), controller_(controller), rows_(new SwitcherRowsModel(model, this))
{
    // Not held back by a Batch: Qt's begin and end calls must surround the change as it happens.
    subscriptions_.push_back(model_.listStep.subscribe([this](const SwitcherListStep& step) { rows_->follow(step); }));
    subscriptions_.push_back(model_.rowsChanged.subscribe([this] {
        // Row numbers may have shifted with the list, so the remembered one is read again;
        // otherwise the next selection change would repaint the wrong row.
        lastSelected_ = selectedIndex();
        changed();
    }));
    subscriptions_.push_back(model_.selectionChanged.subscribe([this] {
        const int now = selectedIndex();
        // Uses the old number before it is overwritten below, so that the row losing the selection
        // is repainted too.
        rows_->selectionMoved(lastSelected_, now);
        lastSelected_ = now;
        changed();
    }));
    subscriptions_.push_back(model_.tabsChanged.subscribe([this] { updateTabs(); }));
    // The signal only tells of later changes, so the tabs are read once here, before the fields
    // are declared.
    updateTabs();
    declareFields({
        {QStringLiteral("tabs"), [this] { return QVariant(tabs_); }, {}},
        {QStringLiteral("tabBarVisible"), [this] { return QVariant(!model_.tabBarHidden()); }, {}},
        {QStringLiteral("searchText"), [this] { return QVariant(model_.searchText()); },
         [this](const QVariant& value) {
             // Other types are ignored, not converted: a number 5 does not become the search text
             // "5".
             if (value.typeId() == QMetaType::QString)
                 setSearchText(value.toString());
         }},
        {QStringLiteral("selectedIndex"), [this] { return QVariant(selectedIndex()); }, {}},
        {QStringLiteral("rowCount"), [this] { return QVariant(rowCount()); }, {}},
        {QStringLiteral("listHeight"), [this] { return QVariant(listHeight()); }, {}},
        {QStringLiteral("isLoading"), [this] { return QVariant(loading_); }, {}},
        {QStringLiteral("menuRow"), [this] { return QVariant(menuRow_); }, {}},
        {QStringLiteral("menuItems"), [this] { return QVariant(menuItems_); }, {}},
    });
}

void WindowSwitcherBridge::changed()
{
    if (batching_ == 0)
        refreshValues();
}

// Defined here, where HoverMenuOverlay is a complete type, as its unique_ptr needs for deletion.
WindowSwitcherBridge::~WindowSwitcherBridge() = default;

// Makes the overlay on first use, then points it at this row. The index is used unchecked, so
// callers must have tested its range.
void WindowSwitcherBridge::prepareMenu(int index)
{
    if (!hoverMenu_) {
        HoverMenuOverlay::Presenter presenter;
        presenter.open = [this](const std::vector<HoverMenuItem>& items) {
            menuItems_.clear();
            for (const HoverMenuItem& item : items)
                menuItems_.push_back(QVariantMap{{QStringLiteral("title"), item.title},
                                                 {QStringLiteral("symbol"), item.systemImage},
                                                 {QStringLiteral("destructive"), item.isDestructive},
                                                 {QStringLiteral("divider"), item.kind == HoverMenuItem::Kind::divider}});
            // The entries are published before the signal, so the view finds them in the values
            // when it opens the menu.
            changed();
            // menuRow_ is set by the visibility callback below, so that callback has to run before
            // this one for the row to be right.
            Q_EMIT rowMenuOpenRequested(menuRow_);
        };
        presenter.close = [this] { Q_EMIT rowMenuCloseRequested(); };
        presenter.pointerNearby = [this] { return pointerNearMenu_; };
        // The scheduler is picked here once; setting another one afterwards has no effect on this
        // overlay.
        hoverMenu_ = std::make_unique<HoverMenuOverlay>(menuScheduler_ ? *menuScheduler_ : Scheduler::main(), std::move(presenter));
        hoverMenu_->onMenuVisibilityChanged = [this](bool visible) {
            // hoverRow_ is the row last prepared, menuRow_ the one whose menu is open. They agree
            // while a menu shows, because entering or clicking another button is refused until it
            // closes.
            menuRow_ = visible ? hoverRow_ : -1;
            if (!visible)
                menuItems_.clear();
            changed();
        };
    }
    hoverRow_ = index;
    hoverMenu_->setItems(model_.rowMenuItems(model_.listItems()[std::size_t(index)].id));
}

void WindowSwitcherBridge::menuButtonEntered(int index)
{
    if (index < 0 || index >= rowCount() || (hoverMenu_ && hoverMenu_->isShowingMenu()))
        return;
    prepareMenu(index);
    hoverMenu_->pointerEntered();
}

void WindowSwitcherBridge::menuButtonExited(int index)
{
    // Exits can arrive late: after entering row 2 and then row 3, the exit from row 2 is dropped
    // and row 3's hover goes on.
    if (hoverMenu_ && index == hoverRow_)
        hoverMenu_->pointerExited();
}

void WindowSwitcherBridge::openRowMenu(int index)
{
    if (index < 0 || index >= rowCount() || (hoverMenu_ && hoverMenu_->isShowingMenu()))
        return;
    prepareMenu(index);
    hoverMenu_->showMenu();
}

void WindowSwitcherBridge::setPointerNearMenu(bool near) { pointerNearMenu_ = near; }

void WindowSwitcherBridge::chooseMenuItem(int index)
{
    // A negative index would turn into a huge number in the cast.
    if (hoverMenu_ && index >= 0)
        hoverMenu_->choose(std::size_t(index));
}

void WindowSwitcherBridge::rowMenuClosed()
{
    if (hoverMenu_)
        hoverMenu_->menuClosed();
}

void WindowSwitcherBridge::updateTabs()
{
    QVariantList out;
    // The space id travels as text because a script number is exact only up to 2^53; selectSpace()
    // parses it back.
    for (const SpaceTab& tab : model_.tabs())
        out.push_back(QVariantMap{{QStringLiteral("key"), tab.key},
                                  {QStringLiteral("isDisplayHeader"), tab.isDisplayHeader},
                                  {QStringLiteral("title"), tab.title},
                                  {QStringLiteral("spaceID"), QString::number(tab.spaceID)},
                                  {QStringLiteral("isSelected"), tab.isSelected},
                                  {QStringLiteral("isCurrent"), tab.isCurrent}});
    // A new list makes the view build its tab buttons again: only when they differ.
    if (out == tabs_)
        return;
    tabs_ = std::move(out);
    changed();
}

void WindowSwitcherBridge::setSearchText(const QString& text)
{
    // Stops the echo when the view writes back the text it was just given.
    if (text == model_.searchText())
        return;
    Batch batch(*this);
    model_.setSearchText(text);
}

int WindowSwitcherBridge::selectedIndex() const
{
    const auto& id = model_.selectedID();
    // The pointer must lead into listItems() itself, since its distance from the first element is
    // the row number: four elements in gives 4. No selected id, no selected row or no such item
    // gives -1.
    const SwitcherListItem* item = id && model_.selectedRow() ? model_.listItemWithID(*id) : nullptr;
    return item ? int(item - model_.listItems().data()) : -1;
}

int WindowSwitcherBridge::rowCount() const { return int(model_.listItems().size()); }

QString WindowSwitcherBridge::idAt(int index) const
{
    return index >= 0 && index < rowCount() ? model_.listItems()[std::size_t(index)].id : QString();
}
double WindowSwitcherBridge::listHeight() const { return model_.listHeight(); }

void WindowSwitcherBridge::setLoading(bool loading)
{
    if (loading == loading_)
        return;
    loading_ = loading;
    changed();
}

std::uint64_t WindowSwitcherBridge::eventFlags(int qtModifiers) { return shortcutkeys::fromQtModifiers(qtModifiers); }

bool WindowSwitcherBridge::handleKey(int key, int modifiers, const QString& text, quint32 nativeKeycode, bool autoRepeat)
{
    const std::uint64_t flags = eventFlags(modifiers);
    Batch batch(*this);
    // The panel holds the keyboard while shown, so its own shortcut arrives here: it dismisses. It is
    // the key the global shortcut is on, whatever Qt's key says in the layout in use.
    if (controller_
        && controller_->isOwnShortcut([&](std::uint16_t code) { return keypresses::isShortcutKey(code, key, nativeKeycode); }, flags)) {
        if (!autoRepeat)
            controller_->toggle();
        // A repeat counts as used as well, so it does not go on to the model as a typed character.
        return true;
    }
    WindowSwitcherModel::Key which = WindowSwitcherModel::Key::other;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: which = WindowSwitcherModel::Key::returnKey; break;
    case Qt::Key_Escape: which = WindowSwitcherModel::Key::escape; break;
    case Qt::Key_Down: which = WindowSwitcherModel::Key::down; break;
    case Qt::Key_Up: which = WindowSwitcherModel::Key::up; break;
    default: break;
    }
    // With a modifier held the key is a command, named as shortcuts name keys (Qt may give no text,
    // or a Cyrillic letter): Super+W closes a window in every layout.
    QString characters = text;
    // Ctrl+W, for one, usually arrives as a control character, which is not printable and is
    // replaced below.
    const bool printable = !characters.isEmpty() && !characters.at(0).isNull() && characters.at(0).isPrint();
    // Shift alone does not make a command: Shift+A keeps the "A" that was typed.
    if (!printable || (flags & shortcutkeys::kModifierMask & ~shortcutkeys::kShift)) {
        const auto keysym = storedkeys::keysymOf(keypresses::storedKeyCode(key, nativeKeycode));
        // Only visible ASCII replaces the text, so 0x77 becomes "w". Space (0x20) and keys without
        // such a symbol keep what Qt gave.
        if (keysym && *keysym > 0x20 && *keysym < 0x7f)
            characters = QString(QChar(char16_t(*keysym)));
    }
    return model_.handleKey(which, flags, characters);
}

void WindowSwitcherBridge::clickRow(int index)
{
    if (index >= 0 && index < rowCount()) {
        Batch batch(*this);
        model_.clickRow(idAt(index));
    }
}

void WindowSwitcherBridge::selectSpace(const QString& spaceID)
{
    bool ok = false;
    const auto id = spaceID.toULongLong(&ok);
    // Text that is no number and the id 0 are both dropped.
    if (ok && id != 0) {
        Batch batch(*this);
        model_.selectSpace(id);
    }
}

void WindowSwitcherBridge::closeWindowAt(int index)
{
    // The row is resolved to its id at once, as row numbers shift when the list changes.
    if (index >= 0 && index < rowCount())
        model_.closeWindowOfRow(idAt(index));
}

void WindowSwitcherBridge::quitAppAt(int index)
{
    if (index >= 0 && index < rowCount())
        model_.quitAppOfRow(idAt(index));
}

void WindowSwitcherBridge::forceQuitAppAt(int index)
{
    if (index >= 0 && index < rowCount())
        model_.forceQuitAppOfRow(idAt(index));
}

void WindowSwitcherBridge::appear()
{
    {
        Batch batch(*this);
        model_.appear();
        // Read again in case the tabs differ without a signal during appear().
        updateTabs();
        rows_->refreshPresentation();
    }
    // Sent after the inner block has closed its Batch, so the view already has the new rows and
    // values when it goes back to the top.
    Q_EMIT listRestarted();
}

void WindowSwitcherBridge::disappear()
{
    if (hoverMenu_) {
        hoverMenu_->pointerExited();
        if (hoverMenu_->isShowingMenu()) {
            // The view is asked to close its menu and the overlay is told right away, without
            // waiting for the view to answer through rowMenuClosed().
            Q_EMIT rowMenuCloseRequested();
            hoverMenu_->menuClosed();
        }
    }
    // Opened only now, so the menu's changes above are published at once and the model's follow as
    // one refresh.
    Batch batch(*this);
    model_.disappear();
}

} // namespace orvo

#include "moc_WindowSwitcherBridge.cpp"

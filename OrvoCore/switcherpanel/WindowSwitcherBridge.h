#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>

#include "platform/Signal.h"
#include "presentation/FieldTable.h"

namespace orvo {

class HoverMenuOverlay;
class Scheduler;
class WindowSwitcherModel;
class WindowHUDController;
struct SwitcherListStep;

// The rows of the switcher list for the view: applications, their processes and their windows.
// Texts are plain (titles may hold markup or right-to-left text; the view shows them as they are).
class SwitcherRowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        TitleRole,
        AppNameRole,
        IconRole,
        ProtectedRole,
        BlacklistedRole,
        SelectedRole,
        KindRole,       // "group", "instance" or "window"
        CountTextRole,  // a process's "%d window(s)"
    };

    SwitcherRowsModel(WindowSwitcherModel& model, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    std::function<QString(const QString& bundleId)> iconSource;
    // Follows one step of a change of the list: the rows that stay keep their delegates.
    void follow(const SwitcherListStep& step);
    void selectionMoved(int previous, int current);
    // The rows are told when their icons (a new picture) or the language of their texts changed
    // since they were handed out.
    void refreshPresentation();

private:
    static QString wordsInUse();

    WindowSwitcherModel& model_;
    // Each application's icon as last handed to the view.
    mutable std::map<QString, QString> iconsGiven_;
    QString wordsGiven_;
};

// What the switcher panel's view binds to, as one `values` map: tabs ([{key, isDisplayHeader,
// title, spaceID, isSelected, isCurrent}]), tabBarVisible, searchText (writable, a string),
// selectedIndex, rowCount, listHeight, isLoading, menuRow (the row whose menu is open, -1: none)
// and menuItems (that menu's entries: maps with title, symbol, destructive and divider); the rows
// are a constant list model. The keys and clicks come back as invokables. Needs only QtCore.
class WindowSwitcherBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* rows READ rows CONSTANT)

public:
    // controller may be null (tests of the view alone).
    WindowSwitcherBridge(WindowSwitcherModel& model, WindowHUDController* controller, QObject* parent = nullptr);
    ~WindowSwitcherBridge() override;

    QAbstractListModel* rows() { return rows_; }
    int selectedIndex() const;
    int rowCount() const;
    double listHeight() const;
    void setLoading(bool loading);

    void setIconSource(std::function<QString(const QString&)> source) { rows_->iconSource = std::move(source); }

    // A key press in the panel: true when it was used. The panel's own shortcut dismisses it; held
    // down, its repeats do nothing more. nativeKeycode: the X key code (the event's native scan code).
    Q_INVOKABLE bool handleKey(int key, int modifiers, const QString& text, quint32 nativeKeycode = 0, bool autoRepeat = false);
    // A click on a window's row switches to it; on an application or a process it does nothing.
    Q_INVOKABLE void clickRow(int index);
    Q_INVOKABLE void selectSpace(const QString& spaceID);
    Q_INVOKABLE void closeWindowAt(int index);
    Q_INVOKABLE void quitAppAt(int index);
    Q_INVOKABLE void forceQuitAppAt(int index);
    Q_INVOKABLE void clearSearch() { setSearchText({}); }
    void setSearchText(const QString& text);

    // The row menu opens by itself when the pointer rests on a row's menu button, and closes when
    // the pointer has left both the button and the menu. The view reports the pointer; a click on
    // the button opens the menu at once.
    Q_INVOKABLE void menuButtonEntered(int index);
    Q_INVOKABLE void menuButtonExited(int index);
    Q_INVOKABLE void openRowMenu(int index);
    // Within 12 points of the open menu's button or 5 of the menu.
    Q_INVOKABLE void setPointerNearMenu(bool near);
    Q_INVOKABLE void chooseMenuItem(int index);
    // The view's menu has closed (an entry chosen, Escape, a click elsewhere).
    Q_INVOKABLE void rowMenuClosed();
    // The clock of the menu's hover delays (tests: virtual time); before the first hover only.
    void setMenuScheduler(Scheduler& scheduler) { menuScheduler_ = &scheduler; }

    void appear();
    void disappear();

    // Qt's modifiers in the stored form (Super is Command, Alt is Option).
    static std::uint64_t eventFlags(int qtModifiers);

Q_SIGNALS:
    // The view shows menuItems under the menu button of row `index`, or closes its menu.
    void rowMenuOpenRequested(int index);
    void rowMenuCloseRequested();
    // The panel opens afresh: its list starts at the top.
    void listRestarted();

private:
    // Holds back the values until the outermost batch ends, then tells the view once: a show or a
    // key changes the rows, the selection and the tabs one after another.
    class Batch {
    public:
        explicit Batch(WindowSwitcherBridge& bridge) : bridge_(bridge) { ++bridge_.batching_; }
        ~Batch()
        {
            if (--bridge_.batching_ == 0)
                bridge_.refreshValues();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        WindowSwitcherBridge& bridge_;
    };
    void changed();
    void prepareMenu(int index);
    QString idAt(int index) const;

    WindowSwitcherModel& model_;
    WindowHUDController* controller_;
    SwitcherRowsModel* rows_;
    void updateTabs();

    int batching_ = 0;
    int lastSelected_ = -1;
    QVariantList tabs_;
    bool loading_ = false;
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<HoverMenuOverlay> hoverMenu_;
    Scheduler* menuScheduler_ = nullptr;
    int hoverRow_ = -1;
    int menuRow_ = -1;
    bool pointerNearMenu_ = false;
    QVariantList menuItems_;
};

} // namespace orvo

// The popover as its user meets it: the real window that the tray icon opens, at its real size,
// with the real list behind it over a fake desktop, driven by pointer moves and keys on virtual
// time. The render case leaves images of the window next to this test's build folder.
#include "demo/DemoModeManager.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarHintWindow.h"
#include "menubar/MenuBarTestSupport.h"
#include "menubar/MenuBarListController.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "platform/AppLanguage.h"
#include "platform/StringTables.h"
#include "history/TipsManager.h"
#include "processes/AppIconLoader.h"
#include "protection/ProtectionReason.h"

#include "QuickRender.h"

#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::test {
namespace {

// Inside the offscreen screen (800 x 600), with room for a menu on either side.
constexpr QPoint kPopoverOrigin(300, 20);

class PopoverWindowTest : public MenuBarStateFixture {
protected:
    void SetUp() override
    {
        MenuBarStateFixture::SetUp();
        window = std::make_unique<MenuBarContentWindow>(AppState::shared(), MenuBarContentWindow::Kind::popover);
    }
    void TearDown() override
    {
        window.reset();
        QGuiApplication::setPalette(QPalette());
        MenuBarStateFixture::TearDown();
    }

    void open()
    {
        window->show([](QSize) { return kPopoverOrigin; });
        settle();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view()));
    }
    QQuickView* view() const { return window->view(); }
    MenuBarPopoverBridge& bridge() const { return *window->bridge(); }
    // Runs what is due on virtual time and what the windows have queued.
    void settle()
    {
        scheduler.runPending();
        QCoreApplication::processEvents();
        scheduler.runPending();
        QCoreApplication::processEvents();
    }
    void advance(double seconds)
    {
        for (double done = 0; done < seconds - 1e-9; done += 0.05) {
            scheduler.advance(std::min(0.05, seconds - done));
            QCoreApplication::processEvents();
        }
    }

    // Items made by loaders and repeaters are children in the scene, not always as objects.
    static QQuickItem* find(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    static void collect(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out)
    {
        if (!root)
            return;
        if (root->objectName() == name)
            out.push_back(root);
        for (QQuickItem* child : root->childItems())
            collect(child, name, out);
    }
    QQuickItem* item(const QString& name, QQuickItem* under = nullptr) const
    {
        return find(under ? under : view()->rootObject(), name);
    }
    QQuickItem* row(const QString& name) const { return item(QStringLiteral("row:") + name); }
    // An item's centre in its window's coordinates.
    static QPoint centre(QQuickItem* it) { return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint(); }

    static QQuickWindow* menuWindow(const char* name)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->objectName() == QLatin1String(name))
                return qobject_cast<QQuickWindow*>(w);
        return nullptr;
    }

    // The pointer goes from where it is to `to` in small steps, as a hand moves it; leaving a
    // window on the way tells that window so.
    void glide(QWindow* target, QPoint to)
    {
        if (pointerWindow && pointerWindow != target) {
            QTest::mouseMove(pointerWindow, QPoint(-20, -20));
            QCoreApplication::processEvents();
            pointer = to - QPoint(0, 12);
        } else if (!pointerWindow) {
            pointer = to - QPoint(0, 12);
        }
        pointerWindow = target;
        const QPoint from = pointer;
        for (int step = 1; step <= 6; ++step) {
            pointer = from + (to - from) * step / 6;
            QTest::mouseMove(target, pointer);
            QCoreApplication::processEvents();
        }
    }
    void click(QWindow* target, QPoint at)
    {
        glide(target, at);
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        settle();
    }
    void key(int k)
    {
        QTest::keyClick(view(), Qt::Key(k));
        settle();
    }

    // Rests on a row's "more" button until its menu is up; the menu window.
    QQuickWindow* openRowMenu(const QString& name)
    {
        QQuickItem* r = row(name);
        EXPECT_TRUE(r) << name.toStdString();
        if (!r)
            return nullptr;
        glide(view(), centre(r));
        QQuickItem* more = item(QStringLiteral("moreButton"), r);
        EXPECT_TRUE(more && more->isVisible()) << "the hover actions show";
        glide(view(), centre(more));
        advance(0.4);
        QQuickWindow* menu = menuWindow("rowMenu");
        EXPECT_TRUE(menu && menu->isVisible()) << "the menu opens after resting 0.35 s";
        return menu;
    }
    QQuickItem* entry(QQuickWindow* menu, const QString& title) const
    {
        return find(menu->contentItem(), QStringLiteral("entry:") + title);
    }

    std::unique_ptr<MenuBarContentWindow> window;
    QWindow* pointerWindow = nullptr;
    QPoint pointer;
};

TEST_F(PopoverWindowTest, TheRealViewOpensAtItsSizeWithTheSearchFieldReadyForTheKeyboard)
{
    addApp(701, QStringLiteral("org.example.Files"), {.name = QStringLiteral("Files")});
    addApp(702, QStringLiteral("org.mozilla.firefox"), {.name = QStringLiteral("Firefox")});
    addApp(703, QStringLiteral("org.example.Mail"), {.name = QStringLiteral("Mail")});
    open();
    ASSERT_TRUE(item(QStringLiteral("shell"))) << "the popover's own view, not a stand-in";
    EXPECT_EQ(view()->width(), 300);
    EXPECT_GE(view()->height(), 80);
    EXPECT_EQ(view()->height(), int(view()->rootObject()->property("popoverHeight").toDouble()));
    QQuickItem* field = item(QStringLiteral("searchField"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000)) << "typing goes to the search at once";

    for (const char letter : {'f', 'i', 'r', 'e'})
        QTest::keyClick(view(), letter);
    settle();
    EXPECT_EQ(bridge().searchText(), QStringLiteral("fire"));
    EXPECT_EQ(bridge().appCount(), 1);
    key(Qt::Key_Return);
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{702}) << "Return brings the one found forward";

    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    EXPECT_EQ(bridge().appCount(), 3);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(bridge().highlightedIndex(), 1);
    EXPECT_EQ(bridge().list().highlighted(), 702);
    key(Qt::Key_Return);
    EXPECT_EQ(workspace.activateRequests, (std::vector<pid_t>{702, 702}));

    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isShown()) << "Escape closes it";
}

// The control library (its templates and styles) costs the process megabytes of registrations
// it never gives back: the popover's list, its tips (compiled with it, made on a first hover) and
// its warning are drawn without it, and the warning still takes Escape before the popover does.
// Every key the popover's views read or hand over is one its bridges declare.
TEST_F(PopoverWindowTest, TheViewsNameOnlyKeysTheirBridgesDeclare)
{
    open();
    QObject* root = view()->rootObject();
    ASSERT_TRUE(root);
    const QVariant bridge = QVariant::fromValue(root->property("bridge").value<QObject*>());
    const test::QuickRender render(QStringLiteral(ORVO_RENDER_DIR));
    EXPECT_EQ(render.undeclaredKeys(QStringLiteral(":/Orvo/MenuBar/qml"),
                                    {{QStringLiteral("MenuBarContentView.qml:root.sceneSwitch"), root->property("sceneSwitch")},
                                     {QStringLiteral("MenuBarContentBody.qml:root"), bridge},
                                     {QStringLiteral("OrvoMenuBarShell.qml:root"), bridge}}),
              QStringList());
}

TEST_F(PopoverWindowTest, ItsScrollBarTipsAndWarningLoadNoControlLibrary)
{
    for (int i = 0; i < 12; ++i)
        addApp(720 + i, QStringLiteral("org.example.App%1").arg(i), {.name = QStringLiteral("App %1").arg(i)});
    open();
    QQuickItem* bar = item(QStringLiteral("listScrollBar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible()) << "12 rows scroll";

    Q_EMIT bridge().systemAppBlacklistConfirmationRequested(721, QStringLiteral("Warning"), QStringLiteral("Sure?"),
                                                           QStringLiteral("Cancel"), QStringLiteral("Add"));
    settle();
    QQuickItem* warning = item(QStringLiteral("systemAppWarning"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->property("opened").toBool());
    key(Qt::Key_Escape);
    EXPECT_FALSE(warning->property("opened").toBool()) << "Escape closes the warning";
    EXPECT_TRUE(window->isShown()) << "and leaves the popover open";
    QQuickItem* field = item(QStringLiteral("searchField"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000)) << "typing goes to the search again";

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* plugin : {"libqtquicktemplates2plugin", "libqtquickcontrols2plugin", "libqtquickcontrols2implplugin",
                               "libqtquickcontrols2fusionstyleplugin"})
        EXPECT_FALSE(mapped.contains(plugin)) << plugin << " was loaded";
}

TEST_F(PopoverWindowTest, ALongListMakesOnlyTheRowsInViewAndTheKeyboardBringsOthersIn)
{
    for (int i = 0; i < 30; ++i)
        addApp(900 + i, QStringLiteral("org.example.Long%1").arg(i), {.name = QStringLiteral("Long %1").arg(i)});
    open();
    const auto made = [&] {
        int count = 0;
        for (int i = 0; i < 30; ++i)
            count += row(QStringLiteral("Long %1").arg(i)) ? 1 : 0;
        return count;
    };
    EXPECT_GT(made(), 8) << "the rows in view are there";
    EXPECT_LT(made(), 20) << "the rows far below are not made yet";

    for (int i = 0; i < 28; ++i)
        key(Qt::Key_Down);
    ASSERT_EQ(bridge().highlightedIndex(), 27);
    ASSERT_TRUE(bridge().list().highlighted());
    const pid_t pid = *bridge().list().highlighted();
    settle();
    QQuickItem* highlighted = row(QStringLiteral("Long %1").arg(pid - 900));
    ASSERT_TRUE(highlighted) << "the keyboard's row was made";
    QQuickItem* list = item(QStringLiteral("listFlickable"));
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    const QRectF at = highlighted->mapRectToScene(QRectF(0, 0, highlighted->width(), highlighted->height()));
    EXPECT_TRUE(shown.contains(at)) << "and scrolled into view";
    key(Qt::Key_Return);
    EXPECT_EQ(workspace.activateRequests, std::vector<pid_t>{pid}) << "Return acts on it";
}

TEST_F(PopoverWindowTest, TheRowMenuOpensBesideItsRowStaysOnItsEntriesAndActsOnThatRowOnly)
{
    addApp(711, QStringLiteral("org.example.First"), {.name = QStringLiteral("First")});
    addApp(712, QStringLiteral("org.example.Second"), {.name = QStringLiteral("Second")});
    addApp(713, QStringLiteral("org.example.Third"), {.name = QStringLiteral("Third")});
    open();

    struct Pick {
        const char* title;
        std::function<bool()> done;
    };
    const QString first = QStringLiteral("org.example.First");
    const std::vector<Pick> picks = {
        {"Add to Whitelist", [&] { return settings->isWhitelisted(first) && !settings->isWhitelisted(QStringLiteral("org.example.Second")); }},
        {"Add to Blacklist", [&] { return settings->isBlacklisted(first) && !settings->isWhitelisted(first); }},
        {"Select", [&] { return bridge().list().selection() == std::set<std::int32_t>{711}; }},
        {"Hide App", [&] { return settings->config(first) && settings->config(first)->isHidden; }},
    };
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.title);
        QQuickWindow* menu = openRowMenu(QStringLiteral("First"));
        ASSERT_TRUE(menu);
        EXPECT_EQ(bridge().menuPid(), 711);
        // It opens right under (or above) the button, inside the screen, and never under the
        // pointer that opened it.
        const QPoint pointerOnScreen = view()->mapToGlobal(pointer);
        EXPECT_FALSE(menu->geometry().contains(pointerOnScreen));
        EXPECT_TRUE(menu->screen()->availableGeometry().contains(menu->geometry()));
        QQuickItem* more = item(QStringLiteral("moreButton"), row(QStringLiteral("First")));
        const QRect button(view()->mapToGlobal(more->mapToScene(QPointF(0, 0)).toPoint()), more->size().toSize());
        EXPECT_TRUE(menu->geometry().top() >= button.bottom() || menu->geometry().bottom() <= button.top());

        QQuickItem* target = entry(menu, QString::fromLatin1(pick.title));
        ASSERT_TRUE(target);
        // Over each entry on the way, the menu stays.
        for (const char* title : {"Add to Whitelist", "Force Quit", "Select"}) {
            if (QQuickItem* over = entry(menu, QString::fromLatin1(title)))
                glide(menu, centre(over));
            advance(0.6);
            ASSERT_TRUE(menu->isVisible()) << "closed while the pointer was on " << title;
        }
        glide(menu, centre(target));
        advance(1.0);
        ASSERT_TRUE(menu->isVisible());
        click(menu, centre(target));
        EXPECT_TRUE(pick.done());
        EXPECT_FALSE(menu->isVisible()) << "choosing closes the menu";
        EXPECT_TRUE(workspace.terminateRequests.empty() && workspace.forceTerminateRequests.empty());
    }
}

// The "more" button is a button: a click on it opens its row's menu at once, whether the pointer
// has just come or has rested there, and never reaches the row under it.
TEST_F(PopoverWindowTest, AClickOnTheMoreButtonOpensItsMenuAndNeverSwitchesToTheApplication)
{
    addApp(761, QStringLiteral("org.example.Editor"), {.name = QStringLiteral("Editor")});
    addApp(762, QStringLiteral("org.example.Viewer"), {.name = QStringLiteral("Viewer")});
    open();
    const auto moreOf = [&](const char* name) { return item(QStringLiteral("moreButton"), row(QString::fromLatin1(name))); };

    glide(view(), centre(row(QStringLiteral("Editor"))));
    click(view(), centre(moreOf("Editor")));
    QQuickWindow* menu = menuWindow("rowMenu");
    ASSERT_TRUE(menu && menu->isVisible()) << "a click as the pointer arrives opens the menu";
    EXPECT_EQ(bridge().menuPid(), 761);

    advance(0.4);
    click(view(), centre(moreOf("Editor")));
    EXPECT_TRUE(menu->isVisible()) << "a click after resting keeps the menu the rest opened";
    EXPECT_EQ(bridge().menuPid(), 761);

    glide(view(), centre(row(QStringLiteral("Viewer"))));
    click(view(), centre(moreOf("Viewer")));
    EXPECT_EQ(bridge().menuPid(), 762) << "another row's button opens that row's menu";
    EXPECT_TRUE(menu->isVisible());

    EXPECT_TRUE(workspace.activateRequests.empty() && workspace.hideRequests.empty());
    EXPECT_TRUE(window->isShown());
}

// With the panel at the bottom, the list's last row has no room below it: its menu opens above,
// from the first opening on, whole, inside the screen's work area.
TEST_F(PopoverWindowTest, TheFirstRowMenuOfABottomPanelOpensInsideTheWorkArea)
{
    addApp(771, QStringLiteral("org.example.Top"), {.name = QStringLiteral("Top")});
    addApp(772, QStringLiteral("org.example.Middle"), {.name = QStringLiteral("Middle")});
    addApp(773, QStringLiteral("org.example.Bottom"), {.name = QStringLiteral("Bottom")});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->show([&](QSize size) { return QPoint(area.left() + 300, area.bottom() + 1 - size.height()); });
    settle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view()));

    QQuickWindow* menu = openRowMenu(QStringLiteral("Bottom"));
    ASSERT_TRUE(menu);
    settle();
    EXPECT_TRUE(area.contains(menu->geometry())) << "menu at " << menu->geometry().y() << "+" << menu->height();
    QQuickItem* force = entry(menu, QStringLiteral("Force Quit"));
    QQuickItem* select = entry(menu, QStringLiteral("Select"));
    ASSERT_TRUE(force && select);
    EXPECT_TRUE(menu->contentItem()->contains(select->mapToItem(menu->contentItem(), QPointF(0, select->height()))))
        << "its last entry lies within it";
    QQuickItem* more = item(QStringLiteral("moreButton"), row(QStringLiteral("Bottom")));
    EXPECT_LE(menu->geometry().bottom(), view()->mapToGlobal(more->mapToScene(QPointF(0, 0)).toPoint()).y())
        << "it opens above its button";
}

// Rows that move under a still pointer (one above them ended) hand the hover to the row now under
// it: only that row shows its quit button.
TEST_F(PopoverWindowTest, TheQuitButtonBelongsToTheRowUnderTheStillPointer)
{
    addApp(781, QStringLiteral("org.example.Ends"), {.name = QStringLiteral("Ends")});
    addApp(782, QStringLiteral("org.example.Rested"), {.name = QStringLiteral("Rested")});
    addApp(783, QStringLiteral("org.example.Follows"), {.name = QStringLiteral("Follows")});
    open();
    glide(view(), centre(row(QStringLiteral("Rested"))));
    const auto quitShown = [&](const char* name) {
        QQuickItem* quit = item(QStringLiteral("quitButton"), row(QString::fromLatin1(name)));
        return quit && quit->isVisible() && quit->opacity() > 0.5;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitShown("Rested"); }, 2000));
    const int restedY = centre(row(QStringLiteral("Rested"))).y();

    workspace.endApp(781);
    monitor->refreshApps();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row(QStringLiteral("Ends")) && centre(row(QStringLiteral("Follows"))).y() == restedY; }, 2000))
        << "the next row has slid under the pointer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return quitShown("Follows") && !quitShown("Rested"); }, 2000))
        << "the quit button shows on the row under the pointer, not on the one that moved away";
    EXPECT_FALSE(row(QStringLiteral("Rested"))->property("isHovered").toBool());
}

TEST_F(PopoverWindowTest, AnOpenMenuTakesTheClickElsewhereAndTheFirstEscape)
{
    addApp(721, QStringLiteral("org.example.One"), {.name = QStringLiteral("One")});
    addApp(722, QStringLiteral("org.example.Two"), {.name = QStringLiteral("Two")});
    addApp(723, QStringLiteral("org.example.Three"), {.name = QStringLiteral("Three")});
    open();
    QQuickWindow* menu = openRowMenu(QStringLiteral("One"));
    ASSERT_TRUE(menu);
    // A click on another row (on its name, clear of its buttons) closes the menu and reaches
    // nothing else.
    click(view(), row(QStringLiteral("Three"))->mapToScene(QPointF(100, 20)).toPoint());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(workspace.activateRequests.empty() && workspace.hideRequests.empty());
    EXPECT_TRUE(window->isShown());

    // While a menu is open, resting on another row's button opens no second menu.
    menu = openRowMenu(QStringLiteral("One"));
    ASSERT_TRUE(menu);
    glide(view(), centre(item(QStringLiteral("moreButton"), row(QStringLiteral("One")))));
    key(Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible()) << "the first Escape closes the menu";
    EXPECT_TRUE(window->isShown()) << "and only the menu";
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isShown());
}

// Without a compositing manager nothing of the window may show past its card: the panel is at
// least 180 high, a card with one row is lower, and what lies under it is cut away with the corners.
TEST_F(PopoverWindowTest, WithoutACompositorThePanelShowsOnlyItsCard)
{
    window = std::make_unique<MenuBarContentWindow>(AppState::shared(), MenuBarContentWindow::Kind::hudPanel);
    MenuBarContentWindow::assumeCompositingForTesting(false);
    addApp(731, QStringLiteral("org.example.One"), {.name = QStringLiteral("One")});
    open();
    MenuBarContentWindow::assumeCompositingForTesting(std::nullopt);
    const int card = int(std::ceil(view()->rootObject()->implicitHeight()));
    ASSERT_LT(card, view()->height()) << "a card lower than the panel's least height";
    EXPECT_EQ(view()->height(), 180);
    const QRect shape = view()->mask().boundingRect();
    EXPECT_EQ(shape.top(), 0);
    EXPECT_EQ(shape.height(), card);
    EXPECT_EQ(shape.width(), view()->width());
    EXPECT_FALSE(view()->mask().contains(QPoint(0, 0))) << "the corners stay cut";
    EXPECT_TRUE(view()->mask().contains(QPoint(view()->width() / 2, card - 1)));
    EXPECT_FALSE(view()->mask().contains(QPoint(view()->width() / 2, card)));
}

// The Alt+M panel opens where the pointer rests: the row that comes under it is not hovered by the
// user, so its menu waits for the pointer to move, and Escape closes the panel; a move there opens
// it, and after Escape closed it the resting pointer opens it no more.
TEST_F(PopoverWindowTest, ARowThatOpensUnderTheRestingPointerOpensNoMenuUntilThePointerMoves)
{
    window = std::make_unique<MenuBarContentWindow>(AppState::shared(), MenuBarContentWindow::Kind::hudPanel);
    addApp(741, QStringLiteral("org.example.One"), {.name = QStringLiteral("One")});
    addApp(742, QStringLiteral("org.example.Two"), {.name = QStringLiteral("Two")});
    const auto moreOfOne = [&] { return item(QStringLiteral("moreButton"), row(QStringLiteral("One"))); };
    // Where the first row's "more" button is, found by a hand that then leaves it.
    open();
    glide(view(), centre(row(QStringLiteral("One"))));
    ASSERT_TRUE(moreOfOne() && moreOfOne()->isVisible());
    const QPoint at = centre(moreOfOne());
    glide(view(), QPoint(view()->width() / 2, view()->height() - 4));
    key(Qt::Key_Escape);
    ASSERT_FALSE(window->isShown());
    pointerWindow = nullptr;

    const auto arriveAt = [&](QPoint point) {
        // The window came under the pointer: the display says it entered, the pointer never moved.
        QEnterEvent enter(point, point, view()->mapToGlobal(point));
        QCoreApplication::sendEvent(view(), &enter);
        settle();
        // Items that change under the still pointer are told at each frame.
        view()->update();
        (void)QTest::qWaitFor([&] { return moreOfOne() && moreOfOne()->isVisible(); }, 500);
        settle();
        advance(1.0);
    };
    open();
    arriveAt(at);
    EXPECT_TRUE(row(QStringLiteral("One"))->property("isHovered").toBool()) << "the row is under the pointer";
    EXPECT_EQ(bridge().menuPid(), 0) << "no menu under a pointer that did not move";
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isShown()) << "Escape closes the panel";

    open();
    arriveAt(at);
    EXPECT_EQ(bridge().menuPid(), 0);
    // A hand on the mouse: the menu of the button under it opens after the rest.
    pointerWindow = view();
    pointer = at;
    glide(view(), at + QPoint(2, 1));
    advance(0.4);
    EXPECT_EQ(bridge().menuPid(), 741);
    key(Qt::Key_Escape);
    EXPECT_EQ(bridge().menuPid(), 0) << "the first Escape closes the menu";
    EXPECT_TRUE(window->isShown());
    advance(1.0);
    EXPECT_EQ(bridge().menuPid(), 0) << "and it does not come back under the resting pointer";
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isShown());
}

// A demo capture shows sample data only: while demo mode is on the popover's scenes are the samples,
// not the scene the user has on; after it, the user's again.
TEST_F(PopoverWindowTest, InDemoModeThePopoverShowsTheSampleScenesNotTheUsers)
{
    const QUuid own = scenes->addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("moon.fill"), QStringLiteral("indigo"));
    scenes->activate(own);
    open();
    auto* sceneSwitch = view()->rootObject()->property("sceneSwitch").value<QObject*>();
    ASSERT_TRUE(sceneSwitch);
    const auto active = [&] {
        return sceneSwitch->property("values").toMap().value(QStringLiteral("activeScene")).toMap().value(QStringLiteral("name")).toString();
    };
    EXPECT_EQ(active(), QStringLiteral("Deep Work"));
    auto& demo = DemoModeManager::shared();
    demo.isDemoModeActive = true;
    const auto sample = demo.sampleScenes().activeScene();
    ASSERT_TRUE(sample);
    EXPECT_EQ(active(), sample->displayName());
    EXPECT_EQ(MenuBarListController::shownScenes(AppState::shared()), &demo.sampleScenes());
    demo.isDemoModeActive = false;
    EXPECT_EQ(active(), QStringLiteral("Deep Work"));
}

TEST_F(PopoverWindowTest, TheFooterMenuOpensClearOfThePointerHidesWhatDoesNotExistAndClosesWithThePopover)
{
    addApp(731, QStringLiteral("org.example.Only"), {.name = QStringLiteral("Only")});
    open();
    EXPECT_FALSE(item(QStringLiteral("settingsButton"))->isVisible()) << "no settings window yet: no gear";
    QQuickItem* button = item(QStringLiteral("menuButton"));
    click(view(), centre(button));
    QQuickWindow* menu = menuWindow("footerMenu");
    ASSERT_TRUE(menu && menu->isVisible());
    EXPECT_FALSE(menu->geometry().contains(view()->mapToGlobal(pointer))) << "no entry opens under the pointer";
    EXPECT_TRUE(menu->screen()->availableGeometry().contains(menu->geometry()));
    EXPECT_TRUE(entry(menu, QStringLiteral("Quit Orvo")));
    EXPECT_FALSE(entry(menu, QStringLiteral("About"))) << "no About window yet";
    EXPECT_FALSE(entry(menu, QStringLiteral("Check for Updates..."))) << "no updater in this program";

    window->close();
    settle();
    EXPECT_FALSE(menu->isVisible());
    open();
    EXPECT_FALSE(menu->isVisible()) << "it does not come back with the popover";
}

TEST_F(PopoverWindowTest, AQuitRowDissolvesBehindItsMaskWhileTheListHoldsStill)
{
    addApp(741, QStringLiteral("org.example.Leaving"), {.name = QStringLiteral("Leaving")});
    addApp(742, QStringLiteral("org.example.Below"), {.name = QStringLiteral("Below")});
    workspace.onTerminateRequest = [this](RunningApplication& app) {
        const pid_t pid = app.processIdentifier();
        Scheduler::main().post([this, pid] { workspace.endApp(pid); });
    };
    open();
    QQuickItem* below = row(QStringLiteral("Below"));
    const QPointF belowAt = below->mapToScene(QPointF(0, 0));
    QQuickItem* leaving = row(QStringLiteral("Leaving"));
    glide(view(), centre(leaving));
    QQuickItem* quit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (quit = item(QStringLiteral("quitButton"), leaving)) && quit->opacity() == 1.0; }, 2000)) << "the quit button shows on hover";
    click(view(), centre(quit));
    for (int i = 0; i < 100 && bridge().list().animation(741) && bridge().list().animation(741)->dissolve.phase != DissolveAnimationPhase::animating; ++i)
        advance(0.05);
    ASSERT_TRUE(bridge().list().animation(741));
    ASSERT_EQ(bridge().list().animation(741)->dissolve.phase, DissolveAnimationPhase::animating);
    QQuickItem* mask = item(QStringLiteral("dissolveMask"), row(QStringLiteral("Leaving")));
    ASSERT_TRUE(mask);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mask->isVisible(); }, 2000)) << "the fade mask is drawn";
    advance(1.0);
    EXPECT_EQ(row(QStringLiteral("Below"))->mapToScene(QPointF(0, 0)), belowAt) << "the row below stays where it was";
    advance(0.5);
    EXPECT_FALSE(row(QStringLiteral("Leaving")));
}

// A double click on a quit button: its second click lands on the row that slid into the place of
// the one that left. That row's button takes no click until the pointer moves on it.
TEST_F(PopoverWindowTest, TheRowThatSlidesUnderARestingPointerIsNotQuitByItsClick)
{
    addApp(751, QStringLiteral("org.example.First"), {.name = QStringLiteral("First")});
    addApp(752, QStringLiteral("org.example.Second"), {.name = QStringLiteral("Second")});
    workspace.onTerminateRequest = [this](RunningApplication& app) {
        const pid_t pid = app.processIdentifier();
        Scheduler::main().post([this, pid] { workspace.endApp(pid); });
    };
    open();
    QQuickItem* first = row(QStringLiteral("First"));
    glide(view(), centre(first));
    QQuickItem* quit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (quit = item(QStringLiteral("quitButton"), first)) && quit->opacity() == 1.0; }, 2000));
    click(view(), centre(quit));
    const QPoint at = pointer;
    for (int i = 0; i < 100 && row(QStringLiteral("First")); ++i)
        advance(0.05);
    ASSERT_FALSE(row(QStringLiteral("First")));
    QQuickItem* second = row(QStringLiteral("Second"));
    // The quit button is centred on its row's height, at the same place in every row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre(second).y() == at.y(); }, 2000))
        << "the next row has slid under the pointer";
    // The desktop reports the pointer where it rests, over the row that came.
    QTest::mouseMove(view(), at);
    QCoreApplication::processEvents();
    QQuickItem* next = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (next = item(QStringLiteral("quitButton"), second)) && next->opacity() == 1.0; }, 2000));
    QTest::mouseClick(view(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_TRUE(workspace.terminateRequests == std::vector<pid_t>{751}) << "the second click of a double click quits nothing more";

    // Moved on the button, the pointer arms it.
    glide(view(), at + QPoint(3, 2));
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointer);
    settle();
    EXPECT_EQ(workspace.terminateRequests, (std::vector<pid_t>{751, 752}));
}

TEST_F(PopoverWindowTest, HalfAMinuteAfterClosingTheViewAndEngineGoAndAReopenShowsTheSameList)
{
    for (int i = 0; i < 20; ++i)
        addApp(751 + i, QStringLiteral("org.example.Note%1").arg(i), {.name = QStringLiteral("Note %1").arg(i)});
    addApp(790, QStringLiteral("org.example.Other"), {.name = QStringLiteral("Other")});
    open();
    bridge().setSearchText(QStringLiteral("note"));
    settle();
    auto* flick = find(view()->rootObject(), QStringLiteral("listFlickable"));
    ASSERT_TRUE(flick);
    flick->setProperty("contentY", 120.0);
    const QPointer<QQmlEngine> engine = view()->engine();
    const QPointer<QQuickView> firstView = view();
    // A name as drawn: the fonts the view shaped it with go with the view.
    const auto drawnName = [this] {
        QQuickItem* name = item(QStringLiteral("nameText"), row(QStringLiteral("Note 7")));
        return name ? view()->grabWindow().copy(name->mapRectToScene(name->boundingRect()).toAlignedRect()) : QImage();
    };
    const QImage nameBefore = drawnName();
    ASSERT_FALSE(nameBefore.isNull());

    window->close();
    advance(29.0);
    EXPECT_TRUE(window->isBuilt() && firstView && engine) << "kept for the first half minute";
    advance(2.0);
    EXPECT_TRUE(window->isReleased());
    EXPECT_FALSE(window->isBuilt());
    EXPECT_FALSE(firstView) << "the view is gone";
    EXPECT_FALSE(engine) << "and its engine with it";

    open();
    EXPECT_FALSE(window->isReleased());
    EXPECT_EQ(item(QStringLiteral("searchField"))->property("text").toString(), QStringLiteral("note")) << "the search is kept";
    EXPECT_TRUE(row(QStringLiteral("Note 7")));
    EXPECT_FALSE(row(QStringLiteral("Other")));
    EXPECT_EQ(find(view()->rootObject(), QStringLiteral("listFlickable"))->property("contentY").toReal(), 120.0)
        << "the list is where it was left";
    EXPECT_FALSE(view()->grabWindow().isNull()) << "it draws again";
    EXPECT_EQ(drawnName(), nameBefore) << "its texts as they were";

    // Opened again before the half minute is over, nothing is let go.
    const QPointer<QQuickView> secondView = view();
    window->close();
    advance(20.0);
    open();
    advance(20.0);
    EXPECT_FALSE(window->isReleased());
    EXPECT_EQ(view(), secondView.data());
    window->close();
    advance(31.0);
    EXPECT_TRUE(window->isReleased()) << "the next close counts its own half minute";
}

// What the style's Theme says in a view's own scope: the light or dark it draws in.
bool drawsDark(QQuickView* view)
{
    QQmlExpression expression(qmlContext(view->rootObject()), view->rootObject(), QStringLiteral("Theme.dark"));
    return expression.evaluate().toBool();
}

// A window opened while another lives loads its view into that one's engine, so Qt Quick, the
// controls and the style load once; the engine goes with the last window holding it. The hint
// bubble, drawn light on every desktop, keeps an engine (and a Theme) of its own.
TEST_F(PopoverWindowTest, WindowsThatFollowTheDesktopShareOneEngineThatGoesWithTheLastOfThem)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    QGuiApplication::setPalette(dark);
    open();
    MenuBarContentWindow panel(AppState::shared(), MenuBarContentWindow::Kind::hudPanel);
    panel.show([](QSize) { return QPoint(20, 20); });
    MenuBarHintWindow hint;
    hint.showUnder(QRect(300, 0, 24, 24), QRect(0, 24, 800, 576));
    settle();
    ASSERT_TRUE(panel.view() && hint.view());
    const QPointer<QQmlEngine> engine = view()->engine();
    EXPECT_EQ(panel.view()->engine(), engine.data());
    EXPECT_NE(hint.view()->engine(), engine.data());
    EXPECT_TRUE(drawsDark(view()) && drawsDark(panel.view()));
    EXPECT_FALSE(drawsDark(hint.view())) << "the bubble's light does not turn the popover light";

    window->close();
    advance(31.0);
    EXPECT_TRUE(window->isReleased());
    EXPECT_TRUE(engine) << "the panel still draws with it";
    EXPECT_TRUE(drawsDark(panel.view()));
    panel.close();
    advance(31.0);
    EXPECT_FALSE(engine) << "gone with the last window";

    open();
    EXPECT_TRUE(drawsDark(view())) << "a new engine for the next window";
}

// What the windows held (the shared pixmaps among it) goes back once the last one is gone, and not
// while another Qt Quick window is still on screen, which would only draw it again.
TEST_F(PopoverWindowTest, WhatTheWindowsHeldIsGivenBackOnlyOnceNoneIsShown)
{
    const QString probe = QStringLiteral("orvo-test-probe");
    QPixmapCache::insert(probe, QPixmap(8, 8));
    QPixmap found;
    open();
    MenuBarContentWindow panel(AppState::shared(), MenuBarContentWindow::Kind::hudPanel);
    panel.show([](QSize) { return QPoint(20, 20); });
    settle();

    window->close();
    advance(31.0);
    ASSERT_TRUE(window->isReleased());
    EXPECT_TRUE(QPixmapCache::find(probe, &found)) << "the panel is still on screen";
    panel.close();
    advance(31.0);
    ASSERT_TRUE(panel.isReleased());
    EXPECT_FALSE(QPixmapCache::find(probe, &found)) << "gone with the last window";
}

// ---- images for review ----

// Not a check: leaves the popover as a person sees it, menubar_<light|dark>_<en|de>_<count>.png (and
// _menu.png with a row's menu open) in the build's tests/menubarview folder: every kind of ring and
// badge, and names and icons that must not break the layout among them.
struct Look {
    bool dark;
    const char* language;
    int apps;
    bool menuOpen;
};

class PopoverRenderTest : public PopoverWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    void addSamples(int count)
    {
        static const char* names[] = {"Firefox Web Browser", "Text Editor", "Music", "Team Chat", "Terminal",
                                      "A very long application name that keeps going well past the edge of the popover row",
                                      "محرر النصوص العربي", "Two\nLines\r\nName", "<b>Bold</b> &amp; <a href=\"x\">link</a>",
                                      "Files", "Camera", "Video Player", "Downloader", "Mail", "Agent"};
        static const char* icons[] = {"browser", "editor", "music", "chat", "terminal", "notes", "mail", "photos", "", "broken"};
        const int kinds = int(std::size(names));
        std::map<QString, ProtectionReasonSet> reasons;
        std::set<QString> kept;
        settings->quitTimeout = 900.0;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("org.example.App%1").arg(i);
            const QString name = QString::fromUtf8(names[i % kinds]) + (i >= kinds ? QStringLiteral(" %1").arg(i / kinds + 1) : QString());
            if (const char* icon = icons[i % int(std::size(icons))]; *icon)
                AppIconLoader::shared().icon(id, QStringLiteral(ORVO_TEST_ICON_DIR "/%1.svg").arg(QLatin1String(icon)));
            addApp(900 + i, id, {.name = name});
            switch (i % kinds) {
            case 0: engine->setIdleTime(id, scheduler.now() - 300); break;
            case 1: engine->setIdleTime(id, scheduler.now() - 891); break;
            case 2: reasons[id] = {ProtectionReason::audioPlaying}; kept.insert(id); break;
            case 3: settings->whitelist.modify([&](auto& list) { list.push_back(id); }); break;
            case 4: settings->instantTaskApps.modify([&](auto& list) { list.push_back(id); }); engine->setIdleTime(id, scheduler.now() - 540); break;
            case 5: engine->setIdleTime(id, scheduler.now() - 90); break;
            case 6: reasons[id] = {ProtectionReason::microphoneInUse}; kept.insert(id); break;
            case 7: settings->blacklist.modify([&](auto& list) { list.push_back(id); }); engine->setIdleTime(id, scheduler.now() - 720); break;
            case 10: reasons[id] = {ProtectionReason::cameraInUse}; kept.insert(id); break;
            case 11: reasons[id] = {ProtectionReason::videoPlaying}; kept.insert(id); break;
            case 12: reasons[id] = {ProtectionReason::downloadInProgress}; kept.insert(id); break;
            default: break;
            }
        }
        AppIconLoader::shared().finishPendingLoads();
        engine->protectionReasons = reasons;
        engine->protectedBundleIds = kept;
    }

    // The window (and an open menu at its place) on a backdrop of the desktop's colour.
    QImage composed(bool dark, QQuickWindow* menu)
    {
        const QImage popover = view()->grabWindow();
        QRect area = view()->geometry();
        QImage menuImage;
        if (menu && menu->isVisible()) {
            menuImage = menu->grabWindow();
            area = area.united(menu->geometry());
        }
        area.adjust(-10, -10, 10, 10);
        QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(dark ? QColor(0x1d, 0x1f, 0x24) : QColor(0xc9, 0xd3, 0xdf));
        QPainter painter(&out);
        painter.drawImage(view()->position() - area.topLeft(), popover);
        if (!menuImage.isNull())
            painter.drawImage(menu->position() - area.topLeft(), menuImage);
        return out;
    }
};

TEST_P(PopoverRenderTest, LeavesAnImageOfTheWindow)
{
    const Look look = GetParam();
    storePreferredInterfaceLanguage(QLatin1String(look.language) == QLatin1String("de") ? AppLanguage::german : AppLanguage::english);
    StringTables::resetForTesting();
    QPalette palette;
    if (look.dark) {
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
        palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
    }
    QGuiApplication::setPalette(palette);
    TipsManager::shared().loadTips();
    addSamples(look.apps);
    open();
    QQuickWindow* menu = nullptr;
    QQuickItem* hovered = nullptr;
    if (look.menuOpen) {
        menu = openRowMenu(QStringLiteral("Text Editor"));
        ASSERT_TRUE(menu);
        // The pointer rests on the destructive entry, as a user about to pick it.
        QQuickItem* force = entry(menu, StringTables::localizedCore().localizedString(QStringLiteral("Force Quit")));
        ASSERT_TRUE(force);
        glide(menu, centre(force));
    } else {
        hovered = row(QStringLiteral("Music"));
        glide(view(), centre(hovered));
    }
    // Icons come in asynchronously (a broken one never does), the hover's buttons fade in.
    const auto iconsSettled = [&] {
        std::vector<QQuickItem*> icons;
        collect(view()->rootObject(), QStringLiteral("appIcon"), icons);
        return std::all_of(icons.begin(), icons.end(), [](QQuickItem* icon) {
            QQuickItem* image = find(icon, QStringLiteral("iconImage"));
            return icon->property("source").toUrl().isEmpty() || icon->property("ready").toBool()
                || (image && image->property("status").toInt() == 3);
        });
    };
    // A frame caught mid-fade still makes an image worth looking at; the wait only lets it settle.
    // With the menu open the pointer has left the row, whose quit button fades out.
    (void)QTest::qWaitFor([&] {
        if (!iconsSettled())
            return false;
        if (menu) {
            QQuickItem* quit = item(QStringLiteral("quitButton"), row(QStringLiteral("Text Editor")));
            return !quit || !quit->isVisible();
        }
        QQuickItem* quit = item(QStringLiteral("quitButton"), hovered);
        return quit && quit->opacity() == 1.0 && quit->scale() == 1.0;
    }, 5000);
    const QString name = QStringLiteral("menubar_%1_%2_%3%4")
                             .arg(QLatin1String(look.dark ? "dark" : "light"), QLatin1String(look.language))
                             .arg(look.apps)
                             .arg(QLatin1String(look.menuOpen ? "_menu" : ""));
    EXPECT_TRUE(test::QuickRender::saveImage(QStringLiteral(ORVO_RENDER_DIR), name, composed(look.dark, menu))) << name.toStdString();
    storePreferredInterfaceLanguage(AppLanguage::english);
    StringTables::resetForTesting();
}

INSTANTIATE_TEST_SUITE_P(Looks, PopoverRenderTest,
                         ::testing::Values(Look{false, "en", 3, false}, Look{true, "en", 3, false}, Look{false, "de", 3, false},
                                           Look{true, "de", 3, false}, Look{false, "en", 30, false}, Look{true, "en", 30, false},
                                           Look{false, "de", 30, false}, Look{true, "de", 30, false}, Look{false, "en", 3, true},
                                           Look{true, "de", 30, true}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return std::string(info.param.dark ? "dark_" : "light_") + info.param.language + "_"
                                 + std::to_string(info.param.apps) + (info.param.menuOpen ? "_menu" : "");
                         });

} // namespace
} // namespace orvo::test

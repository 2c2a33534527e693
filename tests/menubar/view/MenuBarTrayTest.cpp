// The tray icon as the desktop's tray shows it: an icon that stands out from the panel, a tool tip
// that says what Orvo is doing, and a context menu with the footer's entries.
#include "menubar/MenuBarController.h"
#include "menubar/MenuBarHintWindow.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/MenuBarTestSupport.h"
#include "menubar/SystemTrayIcon.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"
#include "sceneeditor/FocusColor.h"
#include "settings/SceneConfigManager.h"
#include "support/FakeHotKeys.h"

#include <QDateTime>
#include <QLocale>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::test {
namespace {

class RecordingTrayIcon final : public TrayIcon {
public:
    bool hasButton() const override { return button; }
    void setImage(const QImage& image) override { this->image = image; }
    void setOverlay(const QImage& overlay) override { this->overlay = overlay; }
    void setToolTip(const QString& text) override
    {
        toolTip = text;
        ++toolTipChanges;
    }
    std::optional<QRect> buttonGeometry() const override { return geometry; }
    bool isPlaced() const override { return button && placedYet; }
    // The desktop shows the button now.
    void place()
    {
        placedYet = true;
        placed.emit();
    }
    std::optional<QColor> backgroundColor() const override { return panel; }
    std::optional<QColor> foregroundColor() const override { return ink; }
    void readSurroundings() override { ++readings; }
    void setMenu(std::function<std::vector<MenuEntry>()> entries) override { menu = std::move(entries); }
    void menuChanged() override { ++menuChanges; }

    bool button = true;
    bool placedYet = true;
    std::optional<QRect> geometry;
    QImage image;
    QImage overlay;
    QString toolTip;
    int toolTipChanges = 0;
    std::optional<QColor> panel;
    std::optional<QColor> ink;
    int readings = 0;
    std::function<std::vector<MenuEntry>()> menu;
    int menuChanges = 0;
};

// A popover that only knows whether it is shown, and where its owner places it.
class StillPopover final : public MenuBarWindow {
public:
    bool isShown() const override { return shown_; }
    bool isBuilt() const override { return true; }
    bool isReleased() const override { return false; }
    void show(const std::function<QPoint(QSize)>& place) override
    {
        shown_ = true;
        place_ = place;
    }
    void close() override
    {
        shown_ = false;
        closed.emit();
    }
    // A press outside it, as the desktop's watch reports one.
    void pressOutside()
    {
        close();
        closedByPressOutside.emit();
    }
    QSize currentSize() const override { return {width, minPopoverHeight}; }
    QPoint position() const override { return place_ ? place_(currentSize()) : QPoint(); }
    MenuBarPopoverBridge* bridge() const override { return nullptr; }
    QQuickView* view() const override { return nullptr; }

private:
    bool shown_ = false;
    std::function<QPoint(QSize)> place_;
};

// The colour of the icon's opaque pixels.
QColor inkOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255)
                return QColor(argb.pixel(x, y));
    return {};
}

class MenuBarTrayTest : public MenuBarStateFixture {
protected:
    // What the tip says of an application due `seconds` from now: the local time, to the minute.
    QString dueAt(double seconds) const
    {
        const double due = scheduler.wallNow().addingSeconds(seconds).unixSeconds();
        const QTime time = QDateTime::fromSecsSinceEpoch(qint64(std::llround(due / 60)) * 60).time();
        return QStringLiteral("at ") + QLocale().toString(time, QLocale::ShortFormat);
    }

    void SetUp() override
    {
        MenuBarStateFixture::SetUp();
        controller = std::make_unique<MenuBarController>(
            AppState::shared(), MenuBarController::Platform{[this] {
                                                   auto item = std::make_unique<RecordingTrayIcon>();
                                                   tray = item.get();
                                                   return item;
                                               },
                                               nullptr, {}, {}, {}});
        controller->setupMenuBar();
        ASSERT_TRUE(tray);
    }
    void TearDown() override
    {
        controller.reset();
        MenuBarStateFixture::TearDown();
    }

    std::unique_ptr<MenuBarController> controller;
    RecordingTrayIcon* tray = nullptr;
};

TEST_F(MenuBarTrayTest, TheIconStandsOutFromDarkAndLightPanels)
{
    // The panel read around an embedded icon: the rim of what the screen shows there.
    QImage shot(24, 24, QImage::Format_RGB32);
    shot.fill(QColor(0x20, 0x22, 0x28));
    for (int y = 6; y < 18; ++y)
        for (int x = 6; x < 18; ++x)
            shot.setPixel(x, y, qRgb(250, 250, 250));
    EXPECT_EQ(SystemTrayIcon::rimColor(shot), QColor(0x20, 0x22, 0x28));
    EXPECT_FALSE(SystemTrayIcon::rimColor(QImage()));

    for (const QColor panel : {QColor(0x20, 0x22, 0x28), QColor(0xee, 0xee, 0xee)}) {
        tray->panel = panel;
        tray->backgroundChanged.emit();
        const QColor ink = inkOf(tray->image);
        ASSERT_TRUE(ink.isValid());
        EXPECT_GT(std::abs(ink.lightnessF() - panel.lightnessF()), 0.6) << "drawn to stand out from " << panel.name().toStdString();
    }
}

// A tray that names the colour of its icons is followed over what its panel suggests: a light
// panel whose theme draws its icons light gets a light icon.
TEST_F(MenuBarTrayTest, TheColourTheTrayAsksForWinsOverThePanels)
{
    const QColor panel(0xee, 0xee, 0xee);
    tray->panel = panel;
    tray->backgroundChanged.emit();
    const QColor own = inkOf(tray->image);
    ASSERT_TRUE(own.isValid());
    ASSERT_GT(std::abs(own.lightnessF() - panel.lightnessF()), 0.6);
    for (const QColor ink : {QColor(0xfa, 0xf0, 0xe6), QColor(0x30, 0x60, 0x90)}) {
        tray->ink = ink;
        tray->backgroundChanged.emit();
        EXPECT_EQ(inkOf(tray->image), ink);
    }
    tray->ink.reset();
    tray->backgroundChanged.emit();
    EXPECT_EQ(inkOf(tray->image), own) << "without it the panel decides again";
}

// Each time the popover opens from the icon, what lies around the icon is read again: the panel
// may have turned light or dark, or lain under a full-screen window when it was first read.
TEST_F(MenuBarTrayTest, OpeningThePopoverReadsThePanelAgain)
{
    controller.reset();
    tray = nullptr;
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[this] {
                                               auto item = std::make_unique<RecordingTrayIcon>();
                                               tray = item.get();
                                               return item;
                                           },
                                           nullptr, {}, [](MenuBarWindow::Kind) { return std::make_unique<StillPopover>(); }, {}});
    controller->setupMenuBar();
    ASSERT_TRUE(tray);
    const int before = tray->readings;
    tray->activated.emit();
    EXPECT_EQ(tray->readings, before + 1);
    tray->activated.emit(); // closes it
    tray->activated.emit();
    EXPECT_EQ(tray->readings, before + 2);
}

// The start-up's open comes before the desktop shows the icon: it waits for it, opens at it once it
// is shown, is called off by a second toggle, and opens after a while all the same where the tray
// never says.
TEST_F(MenuBarTrayTest, AnOpenBeforeTheIconIsShownWaitsForItAndOpensAtIt)
{
    StillPopover* popover = nullptr;
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[this] {
                                                            auto item = std::make_unique<RecordingTrayIcon>();
                                                            item->placedYet = false;
                                                            tray = item.get();
                                                            return item;
                                                        },
                                                        nullptr, [] { return QPoint(400, 300); },
                                                        [&popover](MenuBarWindow::Kind) {
                                                            auto made = std::make_unique<StillPopover>();
                                                            popover = made.get();
                                                            return made;
                                                        },
                                                        {}});
    controller->setupMenuBar();
    controller->togglePopover();
    EXPECT_FALSE(controller->isPopoverShown()) << "no open before the icon is shown";
    tray->geometry = QRect(300, 0, 24, 24);
    tray->place();
    ASSERT_TRUE(controller->isPopoverShown());
    EXPECT_EQ(popover->position().x(), tray->geometry->center().x() - MenuBarWindow::width / 2) << "under the icon, not at the pointer";
    controller->togglePopover();

    // Toggled again while it waits: nothing opens, then or when the icon comes.
    tray->placedYet = false;
    controller->togglePopover();
    controller->togglePopover();
    tray->place();
    scheduler.advance(MenuBarController::kPlaceWait * 2);
    EXPECT_FALSE(controller->isPopoverShown());

    // A tray that never says: it opens after the wait.
    tray->placedYet = false;
    controller->togglePopover();
    scheduler.advance(MenuBarController::kPlaceWait - 0.1);
    EXPECT_FALSE(controller->isPopoverShown());
    scheduler.advance(0.2);
    EXPECT_TRUE(controller->isPopoverShown());
}

// A press on the icon closes the open popover through the desktop's watch before the tray reports
// the click: that activation is the same click and opens nothing. Another click, elsewhere or
// later, opens it as ever.
TEST_F(MenuBarTrayTest, TheClickThatClosedThePopoverByItsPressDoesNotOpenItAgain)
{
    StillPopover* popover = nullptr;
    QPoint pointer(1200, 790);
    controller = std::make_unique<MenuBarController>(
        AppState::shared(), MenuBarController::Platform{[this] {
                                                            auto item = std::make_unique<RecordingTrayIcon>();
                                                            tray = item.get();
                                                            return item;
                                                        },
                                                        nullptr, [&pointer] { return pointer; },
                                                        [&popover](MenuBarWindow::Kind) {
                                                            auto made = std::make_unique<StillPopover>();
                                                            popover = made.get();
                                                            return made;
                                                        },
                                                        {}});
    controller->setupMenuBar();
    tray->activated.emit();
    ASSERT_TRUE(controller->isPopoverShown());
    popover->pressOutside();
    scheduler.advance(0.3);
    tray->activated.emit();
    EXPECT_FALSE(controller->isPopoverShown()) << "the press and its click are one";

    // The next click on the icon opens it.
    tray->activated.emit();
    EXPECT_TRUE(controller->isPopoverShown());

    // Closed by a press elsewhere, then the icon clicked: it opens.
    popover->pressOutside();
    pointer = QPoint(1100, 790);
    tray->activated.emit();
    EXPECT_TRUE(controller->isPopoverShown());
    // Or clicked where it was pressed, but well after.
    popover->pressOutside();
    scheduler.advance(MenuBarController::kSameClickSeconds + 0.1);
    tray->activated.emit();
    EXPECT_TRUE(controller->isPopoverShown());
}

// The badge of the scene that is on, on the drawn image itself: inside its lower right corner, in
// the scene's colour, and alone on the overlay that trays drawing the themed icon lay over it.
TEST_F(MenuBarTrayTest, TheActiveScenesBadgeIsDrawnInsideTheIconAndGoesWithTheScene)
{
    const auto reading = SceneConfig::templatesByName().at(QStringLiteral("Reading"));
    scenes->scenes = {reading};
    ASSERT_TRUE(tray->overlay.isNull());
    scenes->activeSceneId = reading.id;
    const QColor badge = FocusColor::color(reading.colorName);
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    // The dot's centre is 4.5 points in from the right and bottom edges.
    const auto centre = [](const QImage& image) {
        const double scale = image.devicePixelRatio();
        return QPoint(int((MenuBarIcon::points - 4.5) * scale), int((MenuBarIcon::points - 4.5) * scale));
    };
    ASSERT_EQ(tray->image.size(), QSize(36, 36));
    EXPECT_TRUE(near(tray->image.pixelColor(centre(tray->image)), badge)) << "the badge lands inside the image";
    ASSERT_EQ(tray->overlay.size(), tray->image.size());
    EXPECT_TRUE(near(tray->overlay.pixelColor(centre(tray->overlay)), badge));
    EXPECT_EQ(tray->overlay.pixelColor(4, 4).alpha(), 0) << "the overlay holds the badge alone";

    scenes->activeSceneId = std::nullopt;
    EXPECT_FALSE(near(tray->image.pixelColor(centre(tray->image)), badge));
    EXPECT_TRUE(tray->overlay.isNull());
}

// A status area that comes after Orvo gets the icon, its tip and a tip kept current; one that goes
// takes the tip's refresh with it.
TEST_F(MenuBarTrayTest, AStatusAreaThatComesLaterGetsTheIconAndTheTip)
{
    controller.reset();
    RecordingTrayIcon* late = nullptr;
    MenuBarController waiting(AppState::shared(), MenuBarController::Platform{[&late] {
                                                      auto item = std::make_unique<RecordingTrayIcon>();
                                                      item->button = false;
                                                      late = item.get();
                                                      return item;
                                                  },
                                                  nullptr, {}, {}, {}});
    waiting.setupMenuBar();
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->image.isNull());
    EXPECT_FALSE(waiting.hasStatusButton());

    late->button = true;
    late->buttonChanged.emit();
    EXPECT_FALSE(late->image.isNull());
    EXPECT_FALSE(late->toolTip.isEmpty());
    settings->quitTimeout = 600.0;
    addApp(811, QStringLiteral("org.example.Next"), {.name = QStringLiteral("Next")});
    engine->setIdleTime(QStringLiteral("org.example.Next"), scheduler.now() - 300);
    scheduler.advance(30.0);
    EXPECT_EQ(late->toolTip, QStringLiteral("Orvo: auto-quit is on\nNext: Next ") + dueAt(270));

    late->button = false;
    late->buttonChanged.emit();
    late->toolTip.clear();
    scheduler.advance(120.0);
    EXPECT_TRUE(late->toolTip.isEmpty()) << "nothing wakes for a tip no one can see";
}

// Trays that keep a copy of the menu hear of every change to what its entries show.
TEST_F(MenuBarTrayTest, TheMenuTellsTheTrayWhenItsEntriesChange)
{
    const auto reading = SceneConfig::templatesByName().at(QStringLiteral("Reading"));
    int seen = tray->menuChanges;
    scenes->scenes = {reading};
    EXPECT_GT(tray->menuChanges, seen);
    seen = tray->menuChanges;
    scenes->activeSceneId = reading.id;
    EXPECT_GT(tray->menuChanges, seen);
    seen = tray->menuChanges;
    settings->showHiddenApps = true;
    EXPECT_GT(tray->menuChanges, seen);
    seen = tray->menuChanges;
    settings->showBackgroundApps = !settings->showBackgroundApps.get();
    EXPECT_GT(tray->menuChanges, seen);
}

TEST_F(MenuBarTrayTest, TheToolTipSaysWhetherAutoQuitIsOnAndWhatGoesNext)
{
    settings->quitTimeout = 600.0;
    addApp(801, QStringLiteral("org.example.Later"), {.name = QStringLiteral("Later")});
    addApp(802, QStringLiteral("org.example.Soon"), {.name = QStringLiteral("Soon")});
    addApp(803, QStringLiteral("org.example.Kept"), {.name = QStringLiteral("Kept")});
    engine->setIdleTime(QStringLiteral("org.example.Later"), scheduler.now() - 60);
    engine->setIdleTime(QStringLiteral("org.example.Soon"), scheduler.now() - 300);
    engine->setIdleTime(QStringLiteral("org.example.Kept"), scheduler.now() - 590);
    engine->protectedBundleIds = {QStringLiteral("org.example.Kept")};
    scheduler.advance(30.0);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Orvo: auto-quit is on\nNext: Soon ") + dueAt(270));

    settings->enableAutoQuit = false;
    EXPECT_EQ(tray->toolTip, QStringLiteral("Orvo: auto-quit is off"));
}

// No poll and no countdown: the tip names the time of day the next quit is due, so it stays as it
// is while the clock runs (a panel reads every property of the icon again on each change), and a
// clock or a protection that changes is shown at once.
TEST_F(MenuBarTrayTest, TheToolTipNamesTheTimeOfTheNextQuitAndChangesOnlyWithTheClocks)
{
    settings->quitTimeout = 600.0;
    addApp(821, QStringLiteral("org.example.Next"), {.name = QStringLiteral("Next")});
    engine->setIdleTime(QStringLiteral("org.example.Next"), scheduler.now() - 300);
    const QString due = QStringLiteral("Orvo: auto-quit is on\nNext: Next ") + dueAt(300);
    EXPECT_EQ(tray->toolTip, due);
    const int changes = tray->toolTipChanges;
    for (int minute = 0; minute < 4; ++minute)
        scheduler.advance(60);
    EXPECT_EQ(tray->toolTip, due);
    EXPECT_EQ(tray->toolTipChanges, changes) << "the running clock changes nothing the panel must read again";

    engine->setIdleTime(QStringLiteral("org.example.Next"), scheduler.now());
    EXPECT_EQ(tray->toolTip, QStringLiteral("Orvo: auto-quit is on\nNext: Next ") + dueAt(600));

    engine->protectedBundleIds = {QStringLiteral("org.example.Next")};
    EXPECT_EQ(tray->toolTip, QStringLiteral("Orvo: auto-quit is on\nNo app is waiting to be quit"));
}

TEST_F(MenuBarTrayTest, TheContextMenuHoldsTheFootersEntriesThatLeadSomewhere)
{
    scenes->scenes = {};
    ASSERT_TRUE(tray->menu);
    std::vector<QString> titles;
    for (const auto& entry : tray->menu())
        titles.push_back(entry.title);
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Show Hidden Apps"), QStringLiteral("Show Background Apps"), QString(),
                                            QStringLiteral("Quit Orvo")}))
        << "no About window, no helper, no updater here, and no scenes";
    tray->menu().front().action();
    EXPECT_TRUE(settings->showHiddenApps.get());
    EXPECT_EQ(tray->menu().front().title, QStringLiteral("Hide Hidden Apps"));
}

// The tray's menu and the popover's footer menu are one list, made from the window table: with
// Alt up they hold the same entries; Alt adds the onboarding entry to the popover's alone.
TEST_F(MenuBarTrayTest, TheContextMenuIsThePopoversFooterWithAltUp)
{
    scenes->scenes = {};
    const auto windows = allShellWindows();
    MenuBarPopoverBridge::setAvailableWindows({windows.begin(), windows.end()});
    MenuBarPopoverBridge popover(&AppState::shared());
    const auto footer = [&popover] {
        std::vector<QString> titles;
        for (const QVariant& entry : popover.values().value(QStringLiteral("footerEntries")).toList()) {
            const QString key = entry.toMap().value(QStringLiteral("titleKey")).toString();
            titles.push_back(key.isEmpty() ? QString() : localizedString(key));
        }
        return titles;
    };
    std::vector<QString> trayTitles;
    for (const auto& entry : tray->menu())
        trayTitles.push_back(entry.title);
    EXPECT_EQ(trayTitles, footer());
    EXPECT_EQ(trayTitles.front(), QStringLiteral("About"));

    popover.setOptionPressed(true);
    auto held = footer();
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held[0], QStringLiteral("Show Onboarding"));
    EXPECT_EQ(held[1], QString());
    held.erase(held.begin(), held.begin() + 2);
    EXPECT_EQ(held, trayTitles);

    // Choosing About in the tray asks for the window by its request.
    QStringList posted;
    const auto observer = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ShowAboutWindow"),
                                                                         [&posted](const Notification& n) { posted << n.name; });
    tray->menu().front().action();
    EXPECT_EQ(posted, QStringList{QStringLiteral("ShowAboutWindow")});
}

// The scenes lead the menu, each with its icon and whether it is on; choosing one turns it on,
// choosing it again turns it off, and the tool tip names the scene that is on.
TEST_F(MenuBarTrayTest, TheContextMenuTurnsScenesOnAndOffAndTheToolTipShowsTheOneThatIsOn)
{
    settings->enableAutoQuit = false;
    const auto reading = SceneConfig::templatesByName().at(QStringLiteral("Reading"));
    auto odd = SceneConfig::make(QUuid::createUuid(), QStringLiteral("Rock & Roll\nNight"), QStringLiteral("not.a.symbol"),
                                 QStringLiteral("violet"), true);
    scenes->scenes = {SceneConfig::templates().front(), reading, odd};
    std::vector<ActivityHistoryEvent> history;
    scenes->activityHistoryRecorder = [&](const ActivityHistoryEvent& e) { history.push_back(e); };

    auto entries = tray->menu();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].title, QStringLiteral("Do Not Disturb"));
    EXPECT_EQ(entries[1].title, QStringLiteral("Reading"));
    EXPECT_EQ(entries[2].title, QStringLiteral("Rock & Roll\nNight"));
    EXPECT_TRUE(entries[3].title.isEmpty());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].checked, std::optional<bool>(false));
        ASSERT_FALSE(entries[i].icon.isNull());
        EXPECT_EQ(entries[i].icon.size(), QSize(32, 32));
    }
    // A colour outside the palette is drawn blue; a name outside the set draws the stand-in glyph.
    EXPECT_LT(std::abs(QColor(entries[2].icon.pixel(3, 16)).hue() - FocusColor::color(QStringLiteral("blue")).hue()), 8);

    entries[1].action();
    EXPECT_EQ(scenes->activeSceneId.get(), reading.id);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Focus Mode: Reading\nOrvo: auto-quit is off"));
    entries = tray->menu();
    EXPECT_EQ(entries[1].checked, std::optional<bool>(true));
    entries[0].action();
    EXPECT_EQ(scenes->activeSceneId.get(), SceneConfig::templates().front().id);
    tray->menu()[0].action();
    EXPECT_FALSE(scenes->activeSceneId.get());
    EXPECT_EQ(tray->toolTip, QStringLiteral("Orvo: auto-quit is off"));
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].message, QStringLiteral("Switched to Reading"));
    EXPECT_EQ(history[2].message, QStringLiteral("Turned off Do Not Disturb"));
}

// A tray that does not say where its icon is (as here): the hint still shows, its words whole,
// pointing at the pointer on a screen without a panel; a tap dismisses it and clears the flag.
TEST_F(MenuBarTrayTest, ATrayWithoutTheIconsPlaceStillGetsTheHintAndATapDismissesIt)
{
    controller.reset();
    MenuBarHintWindow* hint = nullptr;
    MenuBarController controller(AppState::shared(),
                                 MenuBarController::Platform{[] { return std::make_unique<RecordingTrayIcon>(); }, nullptr,
                                                             [] { return QPoint(200, 150); }, {}, [&hint] {
                                                                 auto made = std::make_unique<MenuBarHintWindow>();
                                                                 hint = made.get();
                                                                 return made;
                                                             }});
    controller.setupMenuBar();
    AppState::shared().showMenuBarHereHint = true;
    controller.showMenuBarHint();
    ASSERT_TRUE(hint && controller.isHintShown());
    QQuickView* view = hint->view();
    ASSERT_TRUE(view && view->rootObject());
    EXPECT_EQ(hint->arrowName(), QStringLiteral("up"));
    EXPECT_EQ(hint->text(), QStringLiteral("Orvo is up here — click the icon"));
    EXPECT_EQ(view->position(), hint->placement().origin);
    EXPECT_TRUE(view->screen()->availableGeometry().contains(view->geometry()));
    QQuickItem* root = view->rootObject();
    for (QQuickItem* item : root->findChildren<QQuickItem*>())
        if (item->inherits("QQuickText")) {
            EXPECT_FALSE(item->property("truncated").toBool()) << "the words are never cut";
            EXPECT_LE(item->property("contentWidth").toDouble(), item->width() + 0.5);
            const QRectF bubble = item->parentItem()->mapRectToItem(root, QRectF(0, 0, item->parentItem()->width(), item->parentItem()->height()));
            EXPECT_TRUE(QRectF(0, 0, root->width(), root->height()).contains(bubble)) << "nor is the bubble";
        }

    controller.showMenuBarHint(); // shown twice: still one bubble
    EXPECT_TRUE(controller.isHintShown());
    // A tap on the bubble's window itself, as the user gives it.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
    QCoreApplication::processEvents();
    // The bubble's window goes with a deferred delete, which only the event loop itself runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller.isHintShown());
    EXPECT_FALSE(AppState::shared().showMenuBarHereHint.get());
}

// After a restart the old Orvo may still hold the panel's shortcut for a moment: the new one asks
// again at growing intervals and has it once the old one is gone, but stops asking after a while.
TEST_F(MenuBarTrayTest, AShortcutStillHeldElsewhereIsAskedForAgainUntilItIsFree)
{
    const std::uint16_t keyCode = 46;            // M
    const std::uint64_t modifiers = 0x80000;     // Alt
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "freed after two seconds" : "never freed");
        auto ledger = std::make_shared<FakeGrabLedger>();
        ledger->taken = {{keyCode, modifiers}};
        MenuBarController withGrab(AppState::shared(), MenuBarController::Platform{[] { return std::make_unique<RecordingTrayIcon>(); },
                                                                                   std::make_unique<FakeKeyGrab>(ledger), {}, {}, {}});
        withGrab.setupMenuBar();
        EXPECT_FALSE(ledger->isHeld(keyCode, modifiers));
        scheduler.advance(2);
        const int attemptsSoFar = ledger->grabs;
        EXPECT_GE(attemptsSoFar, 3);
        if (freed)
            ledger->taken.clear();
        scheduler.advance(MenuBarController::kHotKeyRetryLongestDelay);
        EXPECT_EQ(ledger->isHeld(keyCode, modifiers), freed);
        scheduler.advance(MenuBarController::kHotKeyRetryPatience * 2);
        const int attempts = ledger->grabs;
        scheduler.advance(MenuBarController::kHotKeyRetryPatience * 2);
        EXPECT_EQ(ledger->grabs, attempts) << "no asking without end";
        EXPECT_LT(attempts, 20);
    }
}

} // namespace
} // namespace orvo::test

#pragma once

#include "autoquit/AutoQuitEngineTestSupport.h"
#include "menubar/AnimationLimiter.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarListController.h"
#include "menubar/MenuBarPopoverBridge.h"

namespace orvo::test {

// The engine fixture's fake desktop as the menu bar sees it: the shared application state points at
// the fixture's monitor, engine and scenes, no quit animation runs, and of the footer's windows only
// the maintenance window exists.
class MenuBarStateFixture : public AutoQuitEngineFixture {
public:
    void SetUp() override
    {
        AutoQuitEngineFixture::SetUp();
        auto& state = AppState::shared();
        state.processMonitor = monitor.get();
        state.autoQuitEngine = engine.get();
        state.sceneManager = scenes.get();
        while (AnimationLimiter::shared().activeAnimations() > 0)
            AnimationLimiter::shared().releaseSlot();
        MenuBarPopoverBridge::setAvailableWindows({ShellWindow::maintenance});
    }
};

// The popover list over that desktop, on screen.
class MenuBarListFixture : public MenuBarStateFixture {
public:
    void SetUp() override
    {
        MenuBarStateFixture::SetUp();
        list = std::make_unique<MenuBarListController>(AppState::shared(), model);
        list->setVisible(true);
    }
    void TearDown() override
    {
        list.reset();
        MenuBarStateFixture::TearDown();
    }

    QStringList names() const
    {
        QStringList result;
        for (const auto& row : model.rows())
            result << row.name;
        return result;
    }
    const MenuBarRow& row(pid_t pid) const
    {
        const auto* found = model.row(QString::number(pid));
        EXPECT_TRUE(found) << "no row for " << pid;
        static const MenuBarRow none;
        return found ? *found : none;
    }
    // Applies what was posted (the rebuild after a change).
    void settle() { scheduler.runPending(); }
    // Opens the row's action menu (as resting on its button does) and picks an entry.
    void choose(pid_t pid, const QString& action)
    {
        list->openMenu(pid);
        ASSERT_TRUE(list->menu()) << "no menu for " << pid;
        list->chooseMenuItem(action);
    }
    // The title of one entry of the row's menu (-1: the last), as it reads when opened now.
    QString menuTitle(pid_t pid, int index)
    {
        list->closeMenu();
        list->openMenu(pid);
        if (!list->menu())
            return QStringLiteral("<no menu>");
        const QVariantList& items = list->menu()->items;
        const QString title = items.at(index < 0 ? items.size() + index : index).toMap().value(QStringLiteral("title")).toString();
        list->closeMenu();
        return title;
    }

    MenuBarAppListModel model;
    std::unique_ptr<MenuBarListController> list;
};

} // namespace orvo::test

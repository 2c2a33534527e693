#pragma once

#include "autoquit/AutoQuitEngineTestSupport.h"
#include "menubar/AnimationLimiter.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarListController.h"

namespace orvo::test {

// The popover list over the engine fixture's fake desktop: the shared application state points at
// the fixture's monitor, engine and scenes, and the list is on screen.
class MenuBarListFixture : public AutoQuitEngineFixture {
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
        list = std::make_unique<MenuBarListController>(state, model);
        list->setVisible(true);
    }
    void TearDown() override
    {
        list.reset();
        AutoQuitEngineFixture::TearDown();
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

    MenuBarAppListModel model;
    std::unique_ptr<MenuBarListController> list;
};

} // namespace orvo::test

#pragma once

#include "platform/Signal.h"
#include "presentation/FieldTable.h"

namespace orvo {

class DemoModeManager;

// What the capture toast shows: fileName, the name of the picture the last capture saved ("" when
// none). Follows the manager's lastScreenshotPath.
class DemoToastBridge final : public FieldTable {
    Q_OBJECT

public:
    explicit DemoToastBridge(DemoModeManager& demo, QObject* parent = nullptr);

private:
    Subscription path_;
};

} // namespace orvo

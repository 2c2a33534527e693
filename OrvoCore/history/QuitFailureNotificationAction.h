#pragma once

namespace orvo {

// A button offered on a quit-failure notification.
enum class QuitFailureNotificationAction {
    openHistory, // open the activity history
    forceQuit,   // force the application to quit
};

} // namespace orvo

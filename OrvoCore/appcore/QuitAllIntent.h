#pragma once

#include <QString>

namespace orvo {

// Shortcuts' "quit everything idle now": asks the auto-quit engine through the in-process
// notification; the application state's observer does the work.
struct QuitAllIntent {
    static QString title();
    // Posts the request and answers the dialog text.
    static QString perform();
};

} // namespace orvo

#pragma once

#include <QString>

namespace orvo {

// Which URL commands may run. Every command, the demo ones included, needs External Control: a
// page or script that can open a URL must not be able to switch our interface into sample data
// behind the user's back.
struct DemoURLCommandPolicy {
    static bool isAuthorized(const QString& category, const QString& action, bool externalControlEnabled);
};

} // namespace orvo

#pragma once

#include "menubar/OrvoPresentedProtection.h"

#include <QImage>
#include <QString>

#include <optional>

namespace orvo {

// One row of the value-rendered list; `id` is unique within one state.
struct OrvoPresentedApplication {
    QString id;
    QString displayName;
    QImage icon;
    double cpuPercent = 0;
    double memoryMB = 0;
    std::optional<int> countdownSeconds;
    OrvoPresentedProtection protection = OrvoPresentedProtection::none;
    bool isWhitelisted = false;
    bool isBlacklisted = false;
    bool isHidden = false;
};

} // namespace orvo

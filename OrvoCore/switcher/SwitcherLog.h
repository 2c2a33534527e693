#pragma once

#include <QLoggingCategory>

namespace orvo::log {

// The window switcher, its panel and the hot keys.
const QLoggingCategory& windowHUD();
const QLoggingCategory& hotKeys();

} // namespace orvo::log

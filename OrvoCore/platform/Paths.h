#pragma once

#include <QString>

namespace orvo::paths {
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_DATA_HOME, else ~/.local/share: what the application calls Application Support.
QString dataHome();
// $XDG_CACHE_HOME, else ~/.cache: the user's Caches folder.
QString cacheHome();
// $XDG_CONFIG_HOME/Orvo: one JSON file per user-defaults domain.
QString userDefaultsDirectory();
} // namespace orvo::paths

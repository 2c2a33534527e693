#include "platform/Paths.h"

#include <QDir>

namespace orvo::paths {

namespace {
QString xdg(const char* variable, const char* fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the base-directory rules and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}
} // namespace

QString configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
QString dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QString cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
QString userDefaultsDirectory() { return configHome() + QStringLiteral("/Orvo"); }

} // namespace orvo::paths

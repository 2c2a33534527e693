#pragma once

#include <QString>

// The names under which logind serves its manager object on the system bus.
namespace orvo::login1 {

inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString path = QStringLiteral("/org/freedesktop/login1");
inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace orvo::login1

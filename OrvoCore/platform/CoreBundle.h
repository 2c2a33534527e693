#pragma once

#include <QString>

namespace orvo {

// Looks a display text up by its key (the English text) in the core string tables of the current
// interface language; a missing translation gives the key itself.
QString localizedString(const QString& key);

} // namespace orvo

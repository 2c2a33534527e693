#include "platform/CoreBundle.h"

namespace orvo {

// Placeholder until the string tables land: every text is its English key.
QString localizedString(const QString& key) { return key; }

} // namespace orvo

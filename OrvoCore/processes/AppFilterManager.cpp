/*
 * Creates the shared filter holder on the first call.
 */
#include "processes/AppFilterManager.h"

namespace orvo {

AppFilterManager& AppFilterManager::shared()
{
    static AppFilterManager instance;
    return instance;
}

} // namespace orvo

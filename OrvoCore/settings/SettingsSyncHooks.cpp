#include "settings/SettingsSyncHooks.h"

namespace orvo {

SettingsSyncHooks& SettingsSyncHooks::shared()
{
    static SettingsSyncHooks hooks;
    return hooks;
}

} // namespace orvo

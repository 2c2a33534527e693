#pragma once

namespace orvo {

// Why a presented application is kept, if it is; ordered as declared.
enum class OrvoPresentedProtection { none, whitelist, blacklist, scene, instantTask, aiProtected, countdownProtected };

} // namespace orvo

#pragma once

namespace orvo {

// What a close-check answer left for the next automatic quit of its application; ignore is "none".
enum class AutoQuitLeaseDecision { allow, blockAndExtend, ignore };

} // namespace orvo

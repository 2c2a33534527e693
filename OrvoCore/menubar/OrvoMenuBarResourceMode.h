#pragma once

namespace orvo {

// Which resource figure the rows show; ordered as declared.
enum class OrvoMenuBarResourceMode { memory, cpu };

} // namespace orvo

#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace orvo {

// Whether OpenGL on this machine can only be drawn by the CPU: Mesa told so by its environment
// (LIBGL_ALWAYS_SOFTWARE, a software GALLIUM_DRIVER), or no GPU render node under the DRM class
// folder (none at all, or only the kernel's virtual ones). Such a machine's GL is llvmpipe, whose
// first frame compiles shaders and maps LLVM; Qt Quick's own software renderer draws our views
// sooner and in less memory there. A machine with a render node answers false: its driver is
// trusted to be a GPU's.
bool rendersInSoftwareOnly(const QString& drmClassRoot = QStringLiteral("/sys/class/drm"),
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace orvo

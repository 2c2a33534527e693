#include "platform/SoftwareRendering.h"

#include <QDir>
#include <QFileInfo>

namespace orvo {

namespace {

bool isSetTrue(const QString& value)
{
    const QString v = value.trimmed().toLower();
    return !v.isEmpty() && v != QLatin1String("0") && v != QLatin1String("false") && v != QLatin1String("no");
}

// The kernel's render nodes that stand for no GPU.
bool isVirtualRenderDriver(const QString& driver)
{
    return driver == QLatin1String("vgem") || driver == QLatin1String("vkms");
}

} // namespace

bool rendersInSoftwareOnly(const QString& drmClassRoot, const QProcessEnvironment& environment)
{
    if (isSetTrue(environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"))))
        return true;
    const QString gallium = environment.value(QStringLiteral("GALLIUM_DRIVER")).trimmed().toLower();
    if (gallium == QLatin1String("llvmpipe") || gallium == QLatin1String("softpipe") || gallium == QLatin1String("swr"))
        return true;
    const QDir drm(drmClassRoot);
    for (const QString& node : drm.entryList({QStringLiteral("renderD*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        // device/driver links to the driver's folder; a node whose driver cannot be told counts as a GPU.
        const QString driver = QFileInfo(drm.filePath(node) + QStringLiteral("/device/driver")).symLinkTarget();
        if (!isVirtualRenderDriver(QFileInfo(driver).fileName()))
            return false;
    }
    return true;
}

} // namespace orvo

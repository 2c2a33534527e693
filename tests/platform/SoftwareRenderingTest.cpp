/*
 * Checks the decision whether a machine can draw in software only, from a DRM class folder and a
 * set of environment variables. Each case builds its own folder tree under one temporary directory
 * and passes it in together with its own environment, so the hardware and settings of the test
 * machine play no part. The cases then go through one table and one comparison.
 */
#include "platform/SoftwareRendering.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// A DRM class folder with render nodes, each linked to its driver's folder as the kernel does.
QString drmFolder(const QTemporaryDir& dir, const QString& name, const std::vector<std::pair<QString, QString>>& nodes)
{
    const QString root = dir.path() + QLatin1Char('/') + name;
    // The card entry exists in every tree, so the case without render nodes still has a folder
    // with something in it.
    QDir().mkpath(root + QStringLiteral("/card0"));
    for (const auto& [node, driver] : nodes) {
        const QString device = root + QLatin1Char('/') + node + QStringLiteral("/device");
        QDir().mkpath(device);
        // An empty driver name leaves the link out, which gives a node whose driver cannot be
        // told.
        if (!driver.isEmpty()) {
            const QString driverFolder = dir.path() + QStringLiteral("/drivers/") + driver;
            QDir().mkpath(driverFolder);
            // The link's target comes first and its own name second. The last part of the target,
            // such as i915, is the driver's name.
            QFile::link(driverFolder, device + QStringLiteral("/driver"));
        }
    }
    return root;
}

QProcessEnvironment environmentOf(const std::vector<std::pair<QString, QString>>& values)
{
    // A default-constructed environment is empty, so LIBGL_ALWAYS_SOFTWARE or GALLIUM_DRIVER set
    // for the test run cannot leak into a case.
    QProcessEnvironment environment;
    for (const auto& [name, value] : values)
        environment.insert(name, value);
    return environment;
}

TEST(SoftwareRendering, OnlyAMachineWithoutARealRenderNodeOrToldSoDrawsInSoftware)
{
    // Deletes the trees when it is destroyed, so it has to live until the last case has run.
    QTemporaryDir dir;
    const QString gpu = drmFolder(dir, QStringLiteral("gpu"), {{QStringLiteral("renderD128"), QStringLiteral("i915")}});
    const QString none = drmFolder(dir, QStringLiteral("none"), {});
    const QString virtualOnly = drmFolder(dir, QStringLiteral("virtual"), {{QStringLiteral("renderD128"), QStringLiteral("vgem")}});
    // One real driver is enough: vkms alone would mean software, but amdgpu beside it does not.
    const QString mixed = drmFolder(dir, QStringLiteral("mixed"),
                                    {{QStringLiteral("renderD128"), QStringLiteral("vkms")}, {QStringLiteral("renderD129"), QStringLiteral("amdgpu")}});
    const QString unknownDriver = drmFolder(dir, QStringLiteral("unknown"), {{QStringLiteral("renderD128"), QString()}});
    const QString missing = dir.path() + QStringLiteral("/no-drm-class");

    struct Case {
        const char* what;
        QString root;
        std::vector<std::pair<QString, QString>> environment;
        bool software;
    };
    // The variables can force software drawing but cannot deny it: "0" without a render node still
    // gives true. Driver names match in any case, as SoftPipe shows, and an unknown driver counts
    // as real hardware.
    const Case cases[] = {
        {"a GPU's render node", gpu, {}, false},
        {"no render node", none, {}, true},
        {"no DRM class at all (a container)", missing, {}, true},
        {"only the kernel's virtual GEM", virtualOnly, {}, true},
        {"a GPU beside a virtual one", mixed, {}, false},
        {"a node whose driver cannot be told", unknownDriver, {}, false},
        {"Mesa told to draw in software", gpu, {{QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1")}}, true},
        {"told not to", none, {{QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("0")}}, true},
        {"told not to, with a GPU", gpu, {{QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("false")}}, false},
        {"llvmpipe asked for", gpu, {{QStringLiteral("GALLIUM_DRIVER"), QStringLiteral("llvmpipe")}}, true},
        {"softpipe asked for", gpu, {{QStringLiteral("GALLIUM_DRIVER"), QStringLiteral("SoftPipe")}}, true},
        {"a hardware gallium driver", gpu, {{QStringLiteral("GALLIUM_DRIVER"), QStringLiteral("radeonsi")}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rendersInSoftwareOnly(c.root, environmentOf(c.environment)), c.software) << c.what;
}

} // namespace

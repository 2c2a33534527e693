/*
 * Declares one field, fileName, whose getter cuts the manager's lastScreenshotPath down to its
 * last part; the getter holds a reference to the manager, which must outlive the bridge.
 */
#include "demotoast/DemoToastBridge.h"

#include "demo/DemoModeManager.h"

#include <QFileInfo>

namespace orvo {

DemoToastBridge::DemoToastBridge(DemoModeManager& demo, QObject* parent) : FieldTable(parent)
{
    declareFields({{QStringLiteral("fileName"), [&demo] {
                        const auto& path = demo.lastScreenshotPath.get();
                        return QVariant(path ? QFileInfo(*path).fileName() : QString());
                    }, {}}});
    path_ = demo.lastScreenshotPath.subscribeAfterChange([this](const auto&) { refreshValues(); });
}

} // namespace orvo

#include "moc_DemoToastBridge.cpp"

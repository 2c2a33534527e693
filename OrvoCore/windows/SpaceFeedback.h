#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace orvo {

// The panel that shows the name of the desktop a switch goes to, while the switch is asked for:
// centred on the screen, above other windows, letting clicks through. Made by the interface.
class SpaceFeedbackPanel {
public:
    virtual ~SpaceFeedbackPanel() = default;
    // The switch went through: after a moment the panel fades out and closes itself.
    virtual void fadeOutAndClose() = 0;
    // The switch failed: the panel goes at once.
    virtual void close() = 0;
};

// Shows a panel labelled `label` on the display (its identifier as the window server gives it);
// none where none can be shown. Dropping the panel before either ending closes it.
using SpaceFeedbackMaker = std::function<std::unique_ptr<SpaceFeedbackPanel>(const QString& displayID, const QString& label)>;

} // namespace orvo

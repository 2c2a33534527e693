#pragma once

#include "platform/Signal.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace orvo {

// The application's item in the desktop's status area (its tray). Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // False where the desktop shows no status area: there is no button to click or anchor to.
    virtual bool hasButton() const = 0;
    // A template image is drawn in the panel's text colour by whoever draws it; ours are drawn ready.
    virtual void setImage(const QImage& image) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Where the button is on screen, when the desktop tells.
    virtual std::optional<QRect> buttonGeometry() const = 0;

    // The user clicked the button (or a client activated the item).
    Signal<> activated;
};

} // namespace orvo

#pragma once

#include "presentation/FieldTable.h"

#include <QString>

namespace orvo {

// The desktop-switch feedback panel's fields: label (the desktop's name; "Desktop" when it has
// none), fading (the panel is fading out) and fadeMilliseconds (how long the fade lasts).
class SpaceFeedbackBridge final : public FieldTable {
    Q_OBJECT
public:
    static constexpr int kFadeMilliseconds = 1000;

    explicit SpaceFeedbackBridge(const QString& label, QObject* parent = nullptr);
    Q_INVOKABLE void startFading();

private:
    QString label_;
    bool fading_ = false;
};

} // namespace orvo

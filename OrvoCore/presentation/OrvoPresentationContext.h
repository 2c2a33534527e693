#pragma once

#include "presentation/OrvoPresentationLanguage.h"
#include "platform/Date.h"

#include <QImage>
#include <QString>

namespace orvo {

// The input of every presentation adapter: how to render, and the plain state to render.
template <typename State>
struct OrvoPresentationContext {
    OrvoPresentationLanguage language = OrvoPresentationLanguage::english;
    Date now;
    QString appVersion;
    QImage appIcon;
    State state;
};

} // namespace orvo

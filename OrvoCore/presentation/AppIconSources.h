#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace orvo {

// The URLs views draw application icons from (the style's icon provider serves them):
// "image://orvoappicon/app/<bundle identifier>" from the shared icon loader's cache (an icon still
// being rendered comes with the next revision of the URL) and "image://orvoappicon/fixed/<key>"
// (images handed over as values). No Qt Quick here, so the program's lists name icons before the
// interface module that draws them is loaded.
class AppIconSources {
public:
    static constexpr const char* providerId = "orvoappicon";

    // The URL of a live icon; `revision` changes when the loader has a new image.
    static QString liveSource(const QString& bundleIdentifier, int revision);
    // How many new images the icon loader has announced. One count for the whole program: the
    // image cache is shared by every window, so the popover and the panel must ask for the same
    // URL (a window that counted from 0 would get the empty image cached before the icon came).
    static int iconRevision();
    // How many new images the icon loader has announced for one key. A live URL built with it
    // changes only when that icon does, so a list's other icons are not read again (the count is
    // the program's, for the reason above).
    static int iconRevision(const QString& key);
    // Keeps the image for the views and returns its URL.
    static QString registerFixedImage(const QString& key, const QImage& image);
    // The image kept under `key`; a null image when none is.
    static QImage fixedImage(const QString& key);
    // Calls `done` with the live icon of an application once the loader has it, or with a null
    // image once it has failed. Main thread.
    static void liveImageWhenReady(const QString& bundleIdentifier, std::function<void(const QImage&)> done);
};

} // namespace orvo

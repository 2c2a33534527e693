/*
 * Lets the demo capture list, measure, grab, show, hide and close the application's own top-level
 * windows, and picks the one that belongs to a scenario. Windows are handed out as snapshots with
 * a numeric handle, and each later operation looks the handle up again among the live windows.
 * Identifiers stored on the windows link them to scenarios. Grabbing and closing can be taken over
 * by functions installed from outside, which are kept for the whole process.
 */
#include "demo/DemoCaptureWindows.h"

#include "demo/DemoCapture.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWindow>

namespace orvo {

namespace {

constexpr const char* kIdentifierProperty = "orvoDemoCaptureIdentifier";

// A function-local static is created on first use, so installing a grabber does not depend on the
// initialization order of other files. The reference serves both the setter and the readers.
std::function<std::optional<QImage>(QWindow*)>& quickGrabber()
{
    static std::function<std::optional<QImage>(QWindow*)> grabber;
    return grabber;
}

std::function<void(QWindow*)>& windowCloser()
{
    static std::function<void(QWindow*)> closer;
    return closer;
}

// The handle is only compared with the addresses of existing windows and never dereferenced, so
// the handle of a destroyed window that matches none of them gives null.
QWindow* windowOf(std::uintptr_t handle)
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (reinterpret_cast<std::uintptr_t>(window) == handle)
            return window;
    return nullptr;
}

class ApplicationWindows final : public DemoCaptureWindowSystem {
public:
    std::vector<DemoCaptureWindow> windows() const override
    {
        std::vector<DemoCaptureWindow> list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            // Toasts are left out of the list altogether, so no later selection can pick one.
            if (demoCaptureIdentifier(window) == DemoCaptureWindowIdentifiers::toast)
                continue;
            const auto flags = window->flags();
            const auto type = window->type();
            list.push_back({reinterpret_cast<std::uintptr_t>(window), demoCaptureIdentifier(window), window->isVisible(), window->opacity(),
                            QRectF(window->geometry()), window->title(), QString::fromLatin1(window->metaObject()->className()),
                            type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip || flags.testFlag(Qt::WindowStaysOnTopHint)
                                || flags.testFlag(Qt::WindowDoesNotAcceptFocus),
                            QGuiApplication::focusWindow() == window});
        }
        return list;
    }

    std::optional<DemoCaptureLayoutSample> layoutSample(const DemoCaptureWindow& handle) override
    {
        QWindow* window = windowOf(handle.handle);
        if (!window)
            return std::nullopt;
        // A Quick window's root item, read through its property: this layer links no Qt Quick.
        auto* content = window->property("contentItem").value<QObject*>();
        // Windows without a contentItem property, such as plain QWindows, cannot be measured and
        // give no sample.
        if (!content)
            return std::nullopt;
        // This only schedules a frame and returns at once; the sizes read below are those from
        // before that frame, and its effect shows in a later sample.
        window->requestUpdate();
        const QRectF children = content->property("childrenRect").toRectF();
        return DemoCaptureLayoutSample{handle.handle, QRectF(window->geometry()),
                                       QSizeF(content->property("width").toDouble(), content->property("height").toDouble()),
                                       children.size(), 0};
    }

    // An installed grabber is asked first. If it returns nothing or a null image, the screen grab
    // below takes over; a hidden window gives no image either way.
    std::optional<QImage> image(const DemoCaptureWindow& handle) override
    {
        QWindow* window = windowOf(handle.handle);
        if (!window || !window->isVisible())
            return std::nullopt;
        if (quickGrabber())
            if (auto grabbed = quickGrabber()(window); grabbed && !grabbed->isNull())
                return grabbed;
        // The window's own pixels as the X server holds them (xcb_get_image of the window).
        QScreen* screen = window->screen();
        if (!screen)
            return std::nullopt;
        const QImage image = screen->grabWindow(window->winId()).toImage();
        if (image.isNull())
            return std::nullopt;
        return image;
    }

    void orderOut(const DemoCaptureWindow& handle) override
    {
        if (QWindow* window = windowOf(handle.handle))
            window->hide();
    }

    void orderFront(const DemoCaptureWindow& handle) override
    {
        if (QWindow* window = windowOf(handle.handle)) {
            window->show();
            window->raise();
        }
    }

    void close(const DemoCaptureWindow& handle) override
    {
        QWindow* window = windowOf(handle.handle);
        if (!window)
            return;
        // An installed closer replaces the normal close entirely; close() is not called in
        // addition.
        if (windowCloser())
            windowCloser()(window);
        else
            window->close();
    }
};

} // namespace

// Counts equal samples in a row. With 3 required, the samples A, B, B, B give the counts 1, 1, 2,
// 3, and only the last call returns true.
bool DemoCaptureSettleTracker::observe(const DemoCaptureLayoutSample& sample)
{
    if (lastSample && *lastSample == sample) {
        ++stableSampleCount;
        return stableSampleCount >= requiredStableSamples;
    }
    lastSample = sample;
    // The changed sample is itself the first of a new row, so the count restarts at 1, not 0. A
    // requirement of 1 or less is therefore met at once.
    stableSampleCount = 1;
    return requiredStableSamples <= 1;
}

DemoCaptureWindowSystem& DemoCaptureWindowSystem::application()
{
    static ApplicationWindows windows;
    return windows;
}

void setDemoCaptureIdentifier(QWindow* window, const QString& identifier)
{
    if (window)
        window->setProperty(kIdentifierProperty, identifier);
}

// An assigned property wins over the object name. Of the names, only the three listed below count;
// any other name gives an empty identifier.
QString demoCaptureIdentifier(const QWindow* window)
{
    if (!window)
        return {};
    const QString assigned = window->property(kIdentifierProperty).toString();
    if (!assigned.isEmpty())
        return assigned;
    // A window named after one of the identifiers carries it too.
    const QString name = window->objectName();
    for (const QString* id : {&DemoCaptureWindowIdentifiers::popover, &DemoCaptureWindowIdentifiers::settings,
                              &DemoCaptureWindowIdentifiers::onboarding})
        if (name == *id)
            return name;
    return {};
}

// Passing an empty function removes the grabber again, and image() goes back to the screen grab.
void setDemoQuickWindowGrabber(std::function<std::optional<QImage>(QWindow*)> grabber) { quickGrabber() = std::move(grabber); }

void setDemoWindowCloser(std::function<void(QWindow*)> closer) { windowCloser() = std::move(closer); }

// Two windows may carry one identifier: the list's panel made while no tray was there (hidden now)
// and the popover under the tray icon. The one on screen is the scenario's window.
std::optional<DemoCaptureWindow> demoCaptureWindow(DemoScenario scenario, const std::vector<DemoCaptureWindow>& windows)
{
    const QString& wanted = DemoCaptureWindowIdentifiers::forScenario(scenario);
    std::optional<DemoCaptureWindow> hidden;
    for (const auto& window : windows) {
        // The empty test keeps unmarked windows from ever matching.
        if (window.identifier.isEmpty() || window.identifier != wanted)
            continue;
        if (window.visible)
            return window;
        // Only the first hidden match is kept as a fallback, and the search goes on because a
        // visible one may still follow. Without any match the result is empty.
        if (!hidden)
            hidden = window;
    }
    return hidden;
}

} // namespace orvo

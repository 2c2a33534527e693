#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWindow;

namespace orvo {

enum class DemoScenario : int;

// One of the application's own windows as a capture sees it.
struct DemoCaptureWindow {
    std::uintptr_t handle = 0; // identity: the same window object gives the same handle
    QString identifier;        // the capture identifier it was given, "" when none
    bool visible = false;
    double alpha = 1.0;
    QRectF frame;
    QString title;
    QString typeName;
    // Drawn above ordinary windows or never taking the focus: a popup, a tool window, a panel.
    bool isPanel = false;
    bool isKey = false;
};

// One observation of a window's layout; two equal ones in a row mean the content has settled.
struct DemoCaptureLayoutSample {
    std::uintptr_t window = 0;
    QRectF frame;
    QSizeF bounds;
    QSizeF fittingSize;
    std::uint64_t contentRevision = 0;
    bool operator==(const DemoCaptureLayoutSample&) const = default;
};

// Consecutive equal samples: settled at the second.
struct DemoCaptureSettleTracker {
    int requiredStableSamples = 2;
    std::optional<DemoCaptureLayoutSample> lastSample;
    int stableSampleCount = 0;
    bool observe(const DemoCaptureLayoutSample& sample);
};

// The application's windows: listed in the application's order, laid out, photographed, hidden.
class DemoCaptureWindowSystem {
public:
    virtual ~DemoCaptureWindowSystem() = default;
    virtual std::vector<DemoCaptureWindow> windows() const = 0;
    // Lays the window out and draws it now, then measures it (revision 0); none when it has no
    // content to measure.
    virtual std::optional<DemoCaptureLayoutSample> layoutSample(const DemoCaptureWindow& window) = 0;
    // The window's own pixels; none when they cannot be read.
    virtual std::optional<QImage> image(const DemoCaptureWindow& window) = 0;
    // Takes it off the screen without closing it.
    virtual void orderOut(const DemoCaptureWindow& window) = 0;
    // Shows again a window taken off the screen.
    virtual void orderFront(const DemoCaptureWindow& window) = 0;
    // Closes it as the program, not the user, would (a window made for a capture).
    virtual void close(const DemoCaptureWindow& window) = 0;

    // The windows of this process (QGuiApplication's top-level windows).
    static DemoCaptureWindowSystem& application();
};

// The capture identifier of a window (a dynamic property), so a capture finds the window of a
// scenario by it.
void setDemoCaptureIdentifier(QWindow* window, const QString& identifier);
QString demoCaptureIdentifier(const QWindow* window);
// How the windows of Qt Quick are photographed: their scene rendered alone. Installed by the
// interface module; without it a window's pixels are read from the X server.
void setDemoQuickWindowGrabber(std::function<std::optional<QImage>(QWindow*)> grabber);
// How a window made for a capture is closed again: by its host, without what a user's closing
// does. Installed by the interface module; without it the window is closed plainly.
void setDemoWindowCloser(std::function<void(QWindow*)> closer);

// The first window carrying the scenario's identifier, in list order.
std::optional<DemoCaptureWindow> demoCaptureWindow(DemoScenario scenario, const std::vector<DemoCaptureWindow>& windows);

} // namespace orvo

#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <Qt>

#include <functional>

class QQmlEngine;
class QWindow;
class QQuickView;

namespace orvo {

// What a window is: the view it loads and how it stands on the desktop. Everything else (light or
// dark, the title's language, the icon images, closing) the host does the same for every window.
struct ViewWindow {
    // qrc:/Orvo/<Module>/qml/<View>.qml; its root declares `dark` and takes `properties`.
    QUrl source;
    QString objectName;
    // A string-table key: the title follows the interface language. Empty: `fixedTitle` as it is.
    QString titleKey;
    QString fixedTitle;
    // Empty: the window takes the root's own (implicit) size and follows it.
    QSize size;
    // With `size`: the window can be made no smaller than this. Without: it keeps `size`.
    QSize minimumSize;
    // The root's initial properties: its bridges.
    QVariantMap properties;
    // A popover, panel or bubble: frameless, on top, a tool or tool tip; a plain window by default.
    Qt::WindowFlags flags = Qt::Window;
    // The view draws its own rounded or translucent background.
    bool transparent = false;
    // False: shown without taking the keyboard focus (a window beside a menu the user just opened).
    bool takesFocus = true;
    // Escape closes it as its title bar's button does; shown without the focus, it takes the
    // focus once clicked, so that its keys work from then on.
    bool closesOnEscape = false;
    // False: the owner keeps the window and shows it again; true: closing it lets the window, its
    // view and its bridges go.
    bool deleteOnClose = true;
    // The user (or the view) closed it; not called after dismiss().
    std::function<void()> closed;
};

// The one way a window shows a view: it makes the Qt Quick window, gives the engine what every
// view draws with (the application icons, the style's `dark`), titles it in the interface
// language and follows language changes, loads the view with its bridges and logs a view that does
// not load. Windows that follow the desktop's light or dark share one engine (it goes with the last
// of them); a window whose properties give `dark` has an engine of its own. Needs a QGuiApplication.
class ViewHost {
public:
    // The window, built and not shown; none without a QGuiApplication.
    static QQuickView* create(const ViewWindow& window);
    // A window about to be shown, made to fit its screen's work area: no larger than it, and moved
    // inside it when it was placed partly outside.
    static void fitOnScreen(QWindow& window);
    // Shows it on top (fitted to its screen's work area); with `takesFocus`, it gets the keyboard.
    static void present(QQuickView* view, bool takesFocus = true);
    // Raises the window in `slot` when one is open, else makes it from `describe` and shows it.
    // The slot empties when the window goes. True when a new one was made.
    static bool openOrRaise(QPointer<QQuickView>& slot, const std::function<ViewWindow()>& describe);
    // Closes it without calling its `closed` (the program closed it, not the user).
    static void dismiss(QQuickView* view);
    // Whether the desktop's palette is dark.
    static bool desktopIsDark();
    // What an engine needs before it loads a view (also for tests that load views themselves).
    static void prepareEngine(QQmlEngine& engine);
};

} // namespace orvo

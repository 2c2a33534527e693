#include "style/ViewHost.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"
#include "platform/Logging.h"
#include "platform/ResidentMemory.h"
#include "platform/Scheduler.h"
#include "platform/x11/X11PanelWindow.h"
#include "style/AppIconImageProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmapCache>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace orvo {

namespace {

// What the host keeps with each window: the title's language and the close callback.
class HostedWindow final : public QObject {
public:
    HostedWindow(QQuickView* view, const ViewWindow& window)
        : QObject(view), view_(view), titleKey_(window.titleKey), closed_(window.closed), closesOnEscape_(window.closesOnEscape)
    {
        if (!titleKey_.isEmpty()) {
            retitle();
            language_ = observeLanguageChanges([this] { retitle(); });
        }
    }

    void closedByUser()
    {
        if (closed_)
            closed_();
    }
    void forgetClosed() { closed_ = nullptr; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != view_)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ApplicationPaletteChange && followsDesktop) {
            if (auto* root = view_->rootObject())
                root->setProperty("dark", ViewHost::desktopIsDark());
        } else if (closesOnEscape_ && event->type() == QEvent::MouseButtonPress
                   && view_->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            view_->setFlag(Qt::WindowDoesNotAcceptFocus, false);
            x11panel::requestActivation(*view_);
        } else if (closesOnEscape_ && event->type() == QEvent::KeyPress
                   && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            view_->close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void retitle() { view_->setTitle(localizedString(titleKey_)); }

    QQuickView* view_;
    QString titleKey_;
    std::function<void()> closed_;
    bool closesOnEscape_;
    Subscription language_;

public:
    bool followsDesktop = false;
};

// HostedWindow has no meta-object of its own, so findChild<HostedWindow*> would take any child.
HostedWindow* hosted(QQuickView* view)
{
    if (!view)
        return nullptr;
    for (QObject* child : view->children())
        if (auto* host = dynamic_cast<HostedWindow*>(child))
            return host;
    return nullptr;
}

// The first view reads the font database (fontconfig's configuration and every installed font)
// on a worker, while the main thread waits for the view's types to load; its first text then
// finds the database read, or waits on the database's own lock for the rest.
void readFontsAside()
{
    static std::once_flag once;
    std::call_once(once, [] { QThreadPool::globalInstance()->start([] { (void)QFontDatabase::families(); }); });
}

// A window's hold on the engine it shares with the other windows that follow the desktop's light or
// dark. Made a child of the window after its view loaded, so it goes after the view's component, as
// a window's own engine did.
class SharedEngineUse final : public QObject {
public:
    SharedEngineUse(std::shared_ptr<QQmlEngine> engine, QObject* window) : QObject(window), engine_(std::move(engine)) {}
    ~SharedEngineUse() override
    {
        // Another window still draws with it: what only this one loaded goes now, as it went with
        // an engine of its own.
        if (engine_.use_count() > 1)
            engine_->trimComponentCache();
    }

private:
    std::shared_ptr<QQmlEngine> engine_;
};

// One engine for every window that follows the desktop: Qt Quick's types, the controls, the style
// and each view are loaded and compiled once, so a window opened beside another (the settings
// window from the popover) loads only its own files. It goes with the last window that holds it,
// so a program with no window open keeps none of it. Theme is the engine's singleton: the windows
// sharing it draw alike, light or dark as the desktop is; a window given a `dark` of its own gets
// an engine of its own.
std::shared_ptr<QQmlEngine> sharedEngine()
{
    static std::weak_ptr<QQmlEngine> shared;
    if (auto engine = shared.lock())
        return engine;
    auto engine = std::make_shared<QQmlEngine>();
    shared = engine;
    return engine;
}

// Once no Qt Quick window is on screen, nothing of what drew one is needed until the next opens:
// the shared pixmaps go and the freed heap goes back to the kernel, or the resident size would
// stay at its peak for the life of the program. The pages of Qt Quick's code stay mapped: letting
// go of them too made the next window's first frame wait for them.
void giveBackAfterLastWindow()
{
    const auto anyQuickWindowShown = [] {
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->isVisible() && qobject_cast<QQuickWindow*>(window))
                return true;
        return false;
    };
    if (anyQuickWindowShown())
        return;
    // What the views handed to deleteLater (the engine's own objects among them) goes first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPixmapCache::clear();
    // The font engines the views shaped text with keep every glyph they measured for the life of
    // the program, in small blocks spread over the pages the views used; the next view loads
    // what it draws again.
    QFont::cleanup();
    // The figures cost two reads of /proc and a walk of every arena: only when asked for.
    const bool told = log::ui().isDebugEnabled();
    const double before = told ? double(residentBytes()) : 0;
    giveBackFreeHeap();
    if (told)
        qCDebug(log::ui(), "[memory] no window shown: resident %.1f MiB, then %.1f (heap in use %.1f MiB)", before / 1048576,
                double(residentBytes()) / 1048576, double(heapBytesInUse()) / 1048576);
}

// Called as a view goes: its engine and children go after it, so the rest waits for the next turn.
void afterViewGone()
{
    static bool pending = false;
    if (std::exchange(pending, true))
        return;
    Scheduler::main().post([] {
        pending = false;
        giveBackAfterLastWindow();
    });
}

} // namespace

bool ViewHost::desktopIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

void ViewHost::prepareEngine(QQmlEngine& engine)
{
    const QString icons = QString::fromLatin1(AppIconImageProvider::providerId);
    if (!engine.imageProvider(icons))
        engine.addImageProvider(icons, new AppIconImageProvider);
}

QQuickView* ViewHost::create(const ViewWindow& window)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    readFontsAside();
    // How long from here (loading the view included) to the window's first frame, for the log.
    QElapsedTimer made;
    made.start();
    const bool followsDesktop = !window.properties.contains(QStringLiteral("dark"));
    std::shared_ptr<QQmlEngine> engine = followsDesktop ? sharedEngine() : nullptr;
    auto* view = new QQuickView(engine.get(), nullptr);
    QObject::connect(view, &QObject::destroyed, [] { afterViewGone(); });
    view->setObjectName(window.objectName);
    view->setFlags(window.flags);
    // Without a compositing manager nothing is see-through: what the view leaves clear would be
    // drawn black, so it takes the desktop's window colour instead.
    if (window.transparent)
        view->setColor(x11panel::isCompositing() ? QColor(Qt::transparent) : QGuiApplication::palette().color(QPalette::Window));
    if (window.titleKey.isEmpty())
        view->setTitle(window.fixedTitle);
    auto* host = new HostedWindow(view, window);
    if (window.size.isEmpty()) {
        view->setResizeMode(QQuickView::SizeViewToRootObject);
    } else {
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        const bool fixed = window.minimumSize.isEmpty();
        view->setMinimumSize(fixed ? window.size : window.minimumSize);
        if (fixed)
            view->setMaximumSize(window.size);
        view->resize(window.size);
    }
    prepareEngine(*view->engine());
    QVariantMap properties = window.properties;
    if (followsDesktop)
        properties.insert(QStringLiteral("dark"), desktopIsDark());
    view->setInitialProperties(properties);
    view->setSource(window.source);
    if (engine)
        new SharedEngineUse(std::move(engine), view);
    if (view->status() != QQuickView::Ready || !view->rootObject())
        for (const auto& error : view->errors())
            qCCritical(log::ui(), "%s", qUtf8Printable(error.toString()));
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(view, &QQuickWindow::frameSwapped, host, [made, firstFrame, name = window.source.fileName()] {
        QObject::disconnect(*firstFrame);
        qCInfo(log::ui(), "[view] %s: first frame %.1f ms after the window was made", qUtf8Printable(name), double(made.nsecsElapsed()) / 1e6);
    });
    // The desktop turns light or dark while the window is open: so does the window.
    host->followsDesktop = followsDesktop;
    if (followsDesktop || window.closesOnEscape)
        view->installEventFilter(host);
    if (window.deleteOnClose) {
        QObject::connect(view, &QWindow::visibleChanged, view, [view, host](bool visible) {
            if (visible)
                return;
            view->deleteLater();
            host->closedByUser();
        });
        // Orvo ends with the window open: it goes while the application still lives, and that is
        // no close by the user.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, view, [view, host] {
            host->forgetClosed();
            delete view;
        });
    } else {
        QObject::connect(view, &QWindow::visibleChanged, view, [host](bool visible) {
            if (!visible)
                host->closedByUser();
        });
    }
    return view;
}

void ViewHost::fitOnScreen(QWindow& window)
{
    const QScreen* screen = window.screen();
    if (!screen || window.isVisible())
        return;
    const QRect area = screen->availableGeometry();
    if (area.isEmpty())
        return;
    // A window larger than the work area (a large scale factor, a small screen) is made to fit,
    // below its least size when it must: its title bar and edges stay within reach.
    const QSize fitted = window.size().boundedTo(area.size());
    if (fitted != window.size()) {
        window.setMinimumSize(window.minimumSize().boundedTo(fitted));
        window.resize(fitted);
    }
    // A window placed where it no longer fits (nowhere placed yet: the window manager chooses) is
    // moved inside the area.
    const QRect frame(window.position(), window.size());
    if (!frame.topLeft().isNull() && !area.contains(frame)) {
        const int x = std::clamp(frame.x(), area.left(), area.right() + 1 - frame.width());
        const int y = std::clamp(frame.y(), area.top(), area.bottom() + 1 - frame.height());
        window.setPosition(x, y);
    }
}

void ViewHost::present(QQuickView* view, bool takesFocus)
{
    if (!view)
        return;
    fitOnScreen(*view);
    if (!takesFocus) {
        view->setFlag(Qt::WindowDoesNotAcceptFocus);
        view->show();
        return;
    }
    view->show();
    view->raise();
    x11panel::requestActivation(*view);
}

bool ViewHost::openOrRaise(QPointer<QQuickView>& slot, const std::function<ViewWindow()>& describe)
{
    if (slot) {
        present(slot);
        return false;
    }
    const ViewWindow window = describe();
    QQuickView* view = create(window);
    if (!view)
        return false;
    slot = view;
    present(view, window.takesFocus);
    return true;
}

void ViewHost::dismiss(QQuickView* view)
{
    if (!view)
        return;
    if (auto* host = hosted(view))
        host->forgetClosed();
    view->close();
}

} // namespace orvo

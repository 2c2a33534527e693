/*
 * Shows a small bubble beside the tray button, created by the first showUnder and given up by
 * hide. placement_ is the shared state: showUnder computes it, and text() and arrowName() derive
 * from it what QML reads through the bridge property. While a view exists, a further showUnder
 * only shows and raises it, so a new place takes a hide first. dismiss only emits a signal and
 * leaves the window as it is.
 */
#include "menubar/MenuBarHintWindow.h"

#include "platform/StringTables.h"
#include "style/ViewHost.h"

#include <QQuickItem>
#include <QQuickView>

#include <algorithm>

namespace orvo {

MenuBarHintWindow::MenuBarHintWindow(QObject* parent) : QObject(parent) {}
MenuBarHintWindow::~MenuBarHintWindow() = default;

QString MenuBarHintWindow::text() const
{
    switch (placement_.arrow) {
    case Arrow::up: break;
    case Arrow::down: return localizedString(QStringLiteral("Orvo is down here — click the icon"));
    case Arrow::left:
    case Arrow::right: return localizedString(QStringLiteral("Orvo is over here — click the icon"));
    }
    return localizedString(QStringLiteral("Orvo is up here — click the icon"));
}

QString MenuBarHintWindow::arrowName() const
{
    // Indexed by the enum's value, so the order here must match that of Arrow.
    const char* const names[] = {"up", "down", "left", "right"};
    return QString::fromLatin1(names[int(placement_.arrow)]);
}

void MenuBarHintWindow::dismiss() { dismissRequested.emit(); }

void MenuBarHintWindow::showUnder(const QRect& button, const QRect& visibleFrame)
{
    if (!view_) {
        // The side decides the words, the words the size, the size the final place.
        placement_ = place(button, visibleFrame, QSize(320, 80));
        view_.reset(ViewHost::create({.source = QUrl(QStringLiteral("qrc:/Orvo/MenuBar/qml/MenuBarHintView.qml")),
                                      .fixedTitle = QStringLiteral("Orvo"),
                                      // Drawn light whatever the desktop: a `dark` of its own, and so an engine of its own.
                                      .properties = {{QStringLiteral("bridge"), QVariant::fromValue(static_cast<QObject*>(this))},
                                                     {QStringLiteral("dark"), false}},
                                      .flags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus,
                                      .transparent = true,
                                      .takesFocus = false,
                                      .deleteOnClose = false}));
        // view_ stays empty, so the next call tries again.
        if (!view_)
            return;
        QSize size(320, 80);
        // The guess of 320 by 80 stands unless both implicit sides are positive; int() drops
        // fractions, so 300.6 becomes 300.
        if (const auto* root = view_->rootObject(); root && root->implicitWidth() > 0 && root->implicitHeight() > 0)
            size = QSize(int(root->implicitWidth()), int(root->implicitHeight()));
        placement_ = place(button, visibleFrame, size);
        // The QML was loaded against the guessed placement and has to read its properties again.
        Q_EMIT placementChanged();
        view_->resize(size);
        view_->setPosition(placement_.origin);
    }
    view_->show();
    view_->raise();
}

void MenuBarHintWindow::hide()
{
    if (!view_)
        return;
    // Releasing view_ below makes isShown() false and lets the next showUnder build a fresh
    // window.
    view_->hide();
    // Often asked from the bubble's own tap handler: the window goes once that has returned.
    view_.release()->deleteLater();
}

bool MenuBarHintWindow::isShown() const { return view_ && view_->isVisible(); }

} // namespace orvo

#include "moc_MenuBarHintWindow.cpp"

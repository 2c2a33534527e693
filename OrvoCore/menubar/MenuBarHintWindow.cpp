#include "menubar/MenuBarHintWindow.h"

#include "menubar/MenuBarIcon.h"
#include "platform/CoreBundle.h"
#include "style/ViewHost.h"

#include <QQuickItem>
#include <QQuickView>

#include <algorithm>

namespace orvo {

MenuBarHintWindow::MenuBarHintWindow(QObject* parent) : QObject(parent) {}
MenuBarHintWindow::~MenuBarHintWindow() = default;

QString MenuBarHintWindow::text() const { return localizedString(QStringLiteral("Orvo is up here — click the icon")); }

void MenuBarHintWindow::dismiss() { dismissRequested.emit(); }

QPoint MenuBarHintWindow::origin(const QRect& button, const QRect& frame, QSize size)
{
    const int w = size.width(), h = size.height();
    const int x = std::max(frame.left() + 8, std::min(button.center().x() - w / 2, frame.left() + frame.width() - w - 8));
    int y = std::max(frame.top(), button.bottom() + 1) + 2;
    if (y + h > frame.top() + frame.height())
        y = button.top() - h - 12;
    return {x, y};
}

void MenuBarHintWindow::showUnder(const QRect& button, const QRect& visibleFrame)
{
    ensureMenuBarResources();
    if (!view_) {
        view_.reset(ViewHost::create({.source = QUrl(QStringLiteral("qrc:/orvo/menubar/MenuBarHereHintView.qml")),
                                      .fixedTitle = QStringLiteral("Orvo"),
                                      .properties = {{QStringLiteral("hint"), QVariant::fromValue(static_cast<QObject*>(this))}},
                                      .flags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus,
                                      .transparent = true,
                                      .takesFocus = false,
                                      .deleteOnClose = false}));
        if (!view_)
            return;
        QSize size(320, 80);
        if (const auto* root = view_->rootObject(); root && root->implicitWidth() > 0 && root->implicitHeight() > 0)
            size = QSize(int(root->implicitWidth()), int(root->implicitHeight()));
        view_->resize(size);
        view_->setPosition(origin(button, visibleFrame, size));
    }
    view_->show();
    view_->raise();
}

void MenuBarHintWindow::hide()
{
    if (!view_)
        return;
    view_->hide();
    // Often asked from the bubble's own tap handler: the window goes once that has returned.
    view_.release()->deleteLater();
}

bool MenuBarHintWindow::isShown() const { return view_ && view_->isVisible(); }

} // namespace orvo

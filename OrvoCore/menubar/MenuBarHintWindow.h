#pragma once

#include "platform/Signal.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QQuickView;

namespace orvo {

// The bubble under the status item that says where Orvo went after onboarding. A tap anywhere in
// it dismisses it.
class MenuBarHintWindow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
public:
    explicit MenuBarHintWindow(QObject* parent = nullptr);
    ~MenuBarHintWindow() override;

    QString text() const;
    Q_INVOKABLE void dismiss();

    // Builds and places the bubble under the button; an existing one is only raised.
    void showUnder(const QRect& button, const QRect& visibleFrame);
    void hide();
    bool isShown() const;
    QQuickView* view() const { return view_.get(); }

    // Centred under the button, 8 points inside the frame (the left bound wins when it is too
    // wide), 2 points below it; above it (12 points) when it would leave the frame's bottom.
    static QPoint origin(const QRect& button, const QRect& visibleFrame, QSize size);

    // The bubble was tapped.
    Signal<> dismissRequested;

private:
    std::unique_ptr<QQuickView> view_;
};

} // namespace orvo

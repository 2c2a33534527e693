#pragma once

#include "menubar/MenuBarWindow.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QQuickView;

namespace orvo {

// The bubble under the status item that says where Orvo went after onboarding. A tap anywhere in
// it dismisses it.
class MenuBarHintWindow final : public QObject, public MenuBarHint {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
public:
    explicit MenuBarHintWindow(QObject* parent = nullptr);
    ~MenuBarHintWindow() override;

    QString text() const;
    Q_INVOKABLE void dismiss();

    void showUnder(const QRect& button, const QRect& visibleFrame) override;
    void hide() override;
    bool isShown() const override;
    QQuickView* view() const { return view_.get(); }

    // Centred under the button, 8 points inside the frame (the left bound wins when it is too
    // wide), 2 points below it; above it (12 points) when it would leave the frame's bottom.
    static QPoint origin(const QRect& button, const QRect& visibleFrame, QSize size);

private:
    std::unique_ptr<QQuickView> view_;
};

} // namespace orvo

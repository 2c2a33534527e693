#pragma once

#include "menubar/MenuBarWindow.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QQuickView;

namespace orvo {

// The bubble beside the tray icon that says where Orvo went after onboarding, its arrow at the
// icon. A tap anywhere in it dismisses it.
class MenuBarHintWindow final : public QObject, public MenuBarHint {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY placementChanged)
    // "up", "down", "left" or "right"
    Q_PROPERTY(QString arrow READ arrowName NOTIFY placementChanged)
    Q_PROPERTY(int arrowAt READ arrowAt NOTIFY placementChanged)
public:
    explicit MenuBarHintWindow(QObject* parent = nullptr);
    ~MenuBarHintWindow() override;

    // "Orvo is up here", "down here" or "over here", as the arrow points.
    QString text() const;
    QString arrowName() const;
    int arrowAt() const { return placement_.arrowAt; }
    const Placement& placement() const { return placement_; }
    Q_INVOKABLE void dismiss();

    void showUnder(const QRect& button, const QRect& visibleFrame) override;
    void hide() override;
    bool isShown() const override;
    QQuickView* view() const { return view_.get(); }

Q_SIGNALS:
    void placementChanged();

private:
    std::unique_ptr<QQuickView> view_;
    Placement placement_;
};

} // namespace orvo

// Qt Quick Test runner for the style module's own parts, drawn in software.

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

namespace orvo {

class StyleQuickTestSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
};

} // namespace orvo

QUICK_TEST_MAIN_WITH_SETUP(Style, orvo::StyleQuickTestSetup)

#include "StyleQuickTest.moc"

// The anchor for orvo's start-up figure: a Qt Widgets application of the same build that shows an
// icon in the tray, as orvo does, logs one line on the first turn of its event loop after and ends.
// bench/startup_ratio.sh builds it with the Release flags and times the launch to that line.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("anchor"));
    icon.show();
    QTimer::singleShot(0, &app, [&icon] {
        qInfo("event loop running (tray %s, icon %s)", QSystemTrayIcon::isSystemTrayAvailable() ? "found" : "missing",
              icon.isVisible() ? "shown" : "hidden");
        QCoreApplication::quit();
    });
    return app.exec();
}

// The anchor for orvo's idle wake-ups: a Qt Widgets application of the same build that puts one icon
// in the system tray and arms no timer, so whatever wakes it comes from the desktop (the tray, the
// display, the session bus). bench/idle_cpu.sh builds it with the Release flags and measures it in
// the same rounds as orvo.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0x40, 0x80, 0xc0));
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("idle anchor"));
    icon.show();
    return app.exec();
}

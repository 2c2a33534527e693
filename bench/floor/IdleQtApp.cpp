// The floor for orvo's idle figures: a Qt Widgets application on the same display that opens no
// window and only runs its event loop. bench/startup_idle.sh builds it with the Release flags.
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}

// The floor for orvo's start-up figure: a Qt Widgets application of the same build that connects to
// the display, logs one line on the first turn of its event loop and ends. bench/startup_ratio.sh
// builds it with the Release flags and times the launch to that line.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] {
        qInfo("event loop running");
        QCoreApplication::quit();
    });
    return app.exec();
}

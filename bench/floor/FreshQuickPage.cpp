// The anchor for the settings window's first open: in a fresh Qt Widgets application of the same
// build, a Qt Quick window with a page of Fusion controls (a sidebar of ten entries and a form of
// switches, menus, a slider and a text field, as a settings page has), timed from the request to
// its first frame. It draws with the scene graph orvo chooses where there is no GPU renderer (the
// software one, asked for with QT_QUICK_BACKEND=software by the script). Prints the milliseconds.
// The page's file is compiled on its first run into Qt's disk cache, as orvo's views are compiled
// into the program: the script runs it once before it measures.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {
const char* page = R"(import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
Rectangle {
    width: 900; height: 520
    color: palette.window
    RowLayout {
        anchors.fill: parent
        ListView {
            Layout.preferredWidth: 200; Layout.fillHeight: true
            model: ["General", "Whitelist", "Blacklist", "Rules", "Scenes", "History", "Privacy", "Advanced", "About", "Help"]
            delegate: ItemDelegate { width: 200; text: modelData; icon.name: "preferences-system" }
        }
        ScrollView {
            Layout.fillWidth: true; Layout.fillHeight: true
            ColumnLayout {
                width: 660
                Label { text: "General"; font.pixelSize: 20 }
                Repeater {
                    model: 6
                    RowLayout {
                        Label { text: "Setting number " + index; Layout.fillWidth: true }
                        Switch { checked: index % 2 === 0 }
                    }
                }
                Repeater {
                    model: 3
                    RowLayout {
                        Label { text: "Choice " + index; Layout.fillWidth: true }
                        ComboBox { model: ["One", "Two", "Three"] }
                    }
                }
                Slider { from: 0; to: 100; value: 30; Layout.fillWidth: true }
                TextField { placeholderText: "Filter"; Layout.fillWidth: true }
                Button { text: "Apply" }
            }
        }
    }
}
)";
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir temporary;
    const QString path = (folder.isEmpty() ? temporary.path() : folder) + QStringLiteral("/Page.qml");
    // Written once: a new time stamp would make Qt compile the page again.
    if (QFile existing(path); !existing.open(QIODevice::ReadOnly) || existing.readAll() != page) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(page) < 0)
            return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(path));
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors())
            std::fprintf(stderr, "%s\n", qUtf8Printable(error.toString()));
        return 2;
    }
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
        if (std::exchange(drawn, true))
            return;
        std::printf("%.1f\n", double(clock.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        app.quit();
    });
    QTimer::singleShot(10000, &app, [&] { app.exit(1); });
    view.show();
    return app.exec();
}

// The popover's glass pane: it looks as the rounded rectangles and the glazed shape it replaces
// did, and a frame that redraws many small parts of a window over it keeps its drawing on the
// thread that draws, without waking Qt's thread pool.
#include "GlassPane.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>

#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The context switches of every live thread of Qt's thread pools, by thread id.
std::map<QString, long> pooledThreads()
{
    std::map<QString, long> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Thread (pooled)")
            continue;
        QFile status(tasks.filePath(id + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        long switches = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        threads[id] = switches;
    }
    return threads;
}

// Threads that began or ran between two readings (a thread that ended meanwhile did no new work).
int pooledThreadsThatRan(const std::map<QString, long>& before, const std::map<QString, long>& after)
{
    int ran = 0;
    for (const auto& [id, switches] : after) {
        const auto earlier = before.find(id);
        if (earlier == before.end() || earlier->second != switches)
            ++ran;
    }
    return ran;
}

// The popover's look but its fill: its glaze and edge (dark).
const char* const kLook = R"(
    radius: 16
    glazeStart: Qt.rgba(1, 1, 1, 0.12)
    glazeMiddle: "transparent"
    glazeEnd: Qt.rgba(1, 1, 1, 0.04)
    edge: Qt.rgba(1, 1, 1, 0.04)
)";

// translucent: with an alpha channel, as on a composited desktop.
std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine& engine, const QByteArray& qml, bool translucent = true)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/GlassPaneTest.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window) << component.errorString().toStdString();
    if (window && translucent) {
        QSurfaceFormat format = window->format();
        format.setAlphaBufferSize(8);
        window->setFormat(format);
    }
    return window;
}

// Shows the window and waits for its first frame.
bool showAndDraw(QQuickWindow& window)
{
    bool drawn = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&drawn] { drawn = true; });
    window.show();
    const bool shown = QTest::qWaitFor([&] { return drawn; }, 10000);
    QObject::disconnect(connection);
    return shown;
}

TEST(GlassPaneTest, ARedrawOfRingsInEveryRowKeepsTheDrawingOnItsOwnThread)
{
    QQmlEngine engine;
    // The popover's height with twenty rows, whose rings over the pane all change in one frame.
    const auto window = makeWindow(engine, QByteArray(R"(
        import QtQuick
        import Orvo.Style.Glass
        Window {
            width: 300; height: 870; color: "transparent"
            property bool step: false
            GlassPane { anchors.fill: parent; fill: Qt.rgba(0.16, 0.16, 0.17, 0.97)
        )") + kLook + R"(
            }
            Repeater {
                model: 20
                Rectangle {
                    x: 19; y: 60 + index * 40; width: 32; height: 32; radius: 16
                    color: step ? "orange" : "steelblue"
                }
            }
        })");
    ASSERT_TRUE(window);
    int frames = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&frames] { ++frames; });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames > 0; }, 10000)) << "the first frame";

    const auto before = pooledThreads();
    const int drawn = frames;
    window->setProperty("step", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames > drawn; }, 10000)) << "the frame of the changed rings";
    EXPECT_EQ(pooledThreadsThatRan(before, pooledThreads()), 0) << "no part of the frame went to a thread pool";
}

TEST(GlassPaneTest, ThePaneLooksAsItsRoundedRectanglesAndGlazedShapeDid)
{
    const struct {
        const char* tag;
        bool translucent; // a composited desktop: the window's clear shows through
        const char* windowColor;
        double fillAlpha;
        int tolerance;
    } cases[] = {
        {"composited", true, "transparent", 0.97, 0},
        // The pane is laid over the window's colour whole, where the items were laid one by one:
        // a corner's edge pixels round a unit or two apart.
        {"without compositing", false, "#ececec", 1, 2},
    };
    for (const auto& c : cases) {
        const QByteArray fill = "Qt.rgba(0.16, 0.16, 0.17, " + QByteArray::number(c.fillAlpha) + ")";
        const QByteArray window = QByteArray("Window { width: 300; height: 500; color: \"") + c.windowColor + "\"\n";
        QQmlEngine engine;
        // The pane as Qt Quick's own items drew it: a rounded fill, the glaze over the same
        // outline, and a rounded rectangle's one-point border.
        const auto reference = makeWindow(engine, "import QtQuick\nimport QtQuick.Shapes\n" + window + R"(
            Rectangle { anchors.fill: parent; radius: 16; color: )" + fill + R"( }
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 300; y2: 500
                        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.12) }
                        GradientStop { position: 0.5; color: "transparent" }
                        GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.04) }
                    }
                    PathSvg { path: "M16,0 L284,0 A16,16 0 0,1 300,16 L300,484 A16,16 0 0,1 284,500 L16,500 A16,16 0 0,1 0,484 L0,16 A16,16 0 0,1 16,0 Z" }
                }
            }
            Rectangle { anchors.fill: parent; radius: 16; color: "transparent"; border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.04) }
        })", c.translucent);
        const auto pane = makeWindow(engine, "import QtQuick\nimport Orvo.Style.Glass\n" + window + "GlassPane { anchors.fill: parent\n"
                                                 + kLook + "fill: " + fill + "\n}\n}", c.translucent);
        ASSERT_TRUE(reference && pane) << c.tag;
        ASSERT_TRUE(showAndDraw(*reference)) << c.tag;
        ASSERT_TRUE(showAndDraw(*pane)) << c.tag;
        const QImage expected = reference->grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage drawn = pane->grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(drawn.size(), expected.size()) << c.tag;
        int largest = 0;
        QPoint where;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                 std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                if (difference > largest) {
                    largest = difference;
                    where = QPoint(x, y);
                }
            }
        EXPECT_LE(largest, c.tolerance) << c.tag << ": at " << where.x() << "," << where.y();
    }
}

} // namespace
} // namespace orvo::test

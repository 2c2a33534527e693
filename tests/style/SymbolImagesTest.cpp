// The shared symbol images: each symbol is coloured as the old per-view recolouring did, drawn once
// for the whole program, and any engine that shows a symbol gets the provider without its window
// installing it.
#include "SymbolImages.h"

#include <QImage>
#include <cstdlib>
#include <memory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

struct SymbolColourCase {
    const char* tag;
    QColor color;
    QColor expected; // where the symbol is fully drawn
};

TEST(SymbolImagesTest, EveryDrawnPixelTakesTheColourAndItsAlpha)
{
    const SymbolColourCase cases[] = {
        {"white", QColor(255, 255, 255), QColor(255, 255, 255)},
        {"red", QColor(255, 59, 48), QColor(255, 59, 48)},
        {"half grey", QColor(61, 61, 61, 128), QColor(61, 61, 61, 128)},
        {"transparent keeps the set's black", QColor(Qt::transparent), QColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        const QImage image = SymbolImages::image(QStringLiteral("checkmark.circle.fill"), c.color, QSize(48, 48));
        ASSERT_FALSE(image.isNull()) << c.tag;
        EXPECT_EQ(image.size(), QSize(48, 48)) << c.tag;
        const QColor inside = image.pixelColor(24, 8);
        EXPECT_EQ(inside.alpha(), c.expected.alpha()) << c.tag << ": inside the disc";
        EXPECT_LE(std::abs(inside.red() - c.expected.red()) + std::abs(inside.green() - c.expected.green())
                      + std::abs(inside.blue() - c.expected.blue()), 6)
            << c.tag << ": " << inside.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << c.tag << ": the corner stays clear";
    }
}

TEST(SymbolImagesTest, ASymbolInAColourAndSizeIsDrawnOnceAndShared)
{
    const QColor blue(0, 122, 255);
    const QImage first = SymbolImages::image(QStringLiteral("power"), blue, QSize(28, 28));
    const int held = SymbolImages::cachedCount();
    const QImage again = SymbolImages::image(QStringLiteral("power"), blue, QSize(28, 28));
    EXPECT_EQ(again.cacheKey(), first.cacheKey()) << "the same pixels, not a copy";
    EXPECT_EQ(SymbolImages::cachedCount(), held);
    EXPECT_NE(SymbolImages::image(QStringLiteral("power"), blue, QSize(36, 36)).cacheKey(), first.cacheKey());
    EXPECT_NE(SymbolImages::image(QStringLiteral("power"), Qt::red, QSize(28, 28)).cacheKey(), first.cacheKey());
}

TEST(SymbolImagesTest, UnknownOrPathLikeNamesDrawNothing)
{
    for (const char* name : {"", "no.such.symbol", "../icons/power", "power/extra"})
        EXPECT_TRUE(SymbolImages::image(QString::fromLatin1(name), Qt::black, QSize(24, 24)).isNull()) << name;
}

// A countdown ring at twice its size: the arc runs clockwise from twelve o'clock over its sweep in
// the colour, and the rest of the circle shows only the faint track.
TEST(SymbolImagesTest, ARingDrawsItsArcClockwiseFromTwelveOverTheFaintTrack)
{
    const QColor red(255, 59, 48);
    const QImage quarter = SymbolImages::image(QStringLiteral("ring:90.00"), red, QSize(64, 64));
    ASSERT_EQ(quarter.size(), QSize(64, 64));
    const QColor onArc = quarter.pixelColor(50, 14); // half-way between twelve and three
    EXPECT_EQ(onArc.alpha(), 255);
    EXPECT_LE(std::abs(onArc.red() - red.red()) + std::abs(onArc.green() - red.green()) + std::abs(onArc.blue() - red.blue()), 6);
    for (const QPoint track : {QPoint(14, 50), QPoint(6, 32)}) // half-way between six and nine; nine
        EXPECT_LT(quarter.pixelColor(track).alpha(), 60) << "only the track past the sweep";
    EXPECT_GT(quarter.pixelColor(14, 50).alpha(), 0) << "but the track is there";
    EXPECT_EQ(qAlpha(quarter.pixel(32, 32)), 0) << "the icon shows through the middle";

    const QImage full = SymbolImages::image(QStringLiteral("ring:360.00"), red, QSize(64, 64));
    EXPECT_EQ(full.pixelColor(14, 50).alpha(), 255) << "a due ring is closed";
    for (const char* bad : {"ring:", "ring:soon", "ring:nan"})
        EXPECT_TRUE(SymbolImages::image(QString::fromLatin1(bad), red, QSize(64, 64)).isNull()) << bad;
}

TEST(SymbolImagesTest, AnyEngineThatShowsASymbolDrawsItThroughTheSharedImages)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Orvo.Style as S\nS.Symbol { name: \"power\"; color: \"red\" }",
                      QUrl(QStringLiteral("qrc:/symbol-test.qml")));
    std::unique_ptr<QObject> symbol(component.create());
    ASSERT_TRUE(symbol) << component.errorString().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return symbol->property("status").toInt() == 1; }, 2000)) << "Image.Ready";
    EXPECT_TRUE(engine.imageProvider(QString::fromLatin1(SymbolImages::providerId)));
}

} // namespace
} // namespace orvo::test

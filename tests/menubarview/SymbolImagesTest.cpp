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

// Asks SymbolImages for pictures directly and judges them by size, sampled pixels and cache keys,
// then shows one symbol through a QML engine to cover the provider's path. The image cache belongs
// to the whole program, so the tests compare its count before and after a request and never expect
// a fixed number.
struct SymbolColourCase {
    const char* tag;
    QColor color;
    QColor expected; // where the symbol is fully drawn
};

// Full transparency is the exception to the rule: the last case passes alpha 0 and expects opaque
// black, so a transparent colour leaves the symbol as it was drawn.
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
        // Centred across and a sixth of the way down, which is inside the disc but above the check
        // mark cut into its middle.
        const QColor inside = image.pixelColor(24, 8);
        EXPECT_EQ(inside.alpha(), c.expected.alpha()) << c.tag << ": inside the disc";
        // The three channel differences are summed, with room for rounding in half-transparent
        // pixels. Grey 61 at alpha 128 is stored premultiplied as 31 and reads back as about 62,
        // one off per channel and 3 in all.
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
    // QImage copies that share their pixels have the same cache key, while a second drawing would
    // get a new one.
    EXPECT_EQ(again.cacheKey(), first.cacheKey()) << "the same pixels, not a copy";
    EXPECT_EQ(SymbolImages::cachedCount(), held);
    // Size and colour both belong to the cache's key, so changing either one gives a different
    // image.
    EXPECT_NE(SymbolImages::image(QStringLiteral("power"), blue, QSize(36, 36)).cacheKey(), first.cacheKey());
    EXPECT_NE(SymbolImages::image(QStringLiteral("power"), Qt::red, QSize(28, 28)).cacheKey(), first.cacheKey());
}

TEST(SymbolImagesTest, UnknownOrPathLikeNamesDrawNothing)
{
    // "power" alone is a known symbol, so the last two names are refused for their path parts, not
    // for being unknown.
    for (const char* name : {"", "no.such.symbol", "../icons/power", "power/extra"})
        EXPECT_TRUE(SymbolImages::image(QString::fromLatin1(name), Qt::black, QSize(24, 24)).isNull()) << name;
}

TEST(SymbolImagesTest, AnyEngineThatShowsASymbolDrawsItThroughTheSharedImages)
{
    // Nothing here adds an image provider to the engine. Showing the symbol has to bring it in,
    // which the last check confirms.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Orvo.Style as S\nS.Symbol { name: \"power\"; color: \"red\" }",
                      QUrl(QStringLiteral("qrc:/symbol-test.qml")));
    std::unique_ptr<QObject> symbol(component.create());
    ASSERT_TRUE(symbol) << component.errorString().toStdString();
    // The image may load after create() has returned, so events are run until its status is ready.
    EXPECT_TRUE(QTest::qWaitFor([&] { return symbol->property("status").toInt() == 1; }, 2000)) << "Image.Ready";
    EXPECT_TRUE(engine.imageProvider(QString::fromLatin1(SymbolImages::providerId)));
}

} // namespace
} // namespace orvo::test

// Application icons asked for from Qt Quick's image reader thread.
#include "style/AppIconImageProvider.h"

#include "processes/AppIconLoader.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickTextureFactory>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace orvo::test {
namespace {

// A window that goes away ends its image reader and waits for it on the main thread: a reader
// that asks for an icon must not wait on that main thread. It gets its response at once, and the
// answer comes once the main thread turns.
TEST(AppIconImageProviderTest, AReaderThreadIsNotHeldByAMainThreadWaitingForIt)
{
    AppIconImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response;
    std::promise<void> asked;
    std::future<void> answered = asked.get_future();
    std::thread reader([&] {
        response.reset(provider.requestImageResponse(QStringLiteral("app/org.example.Absent?r=0"), QSize(32, 32)));
        asked.set_value();
    });
    // The main thread waits, as a reader's end does, and turns no event loop meanwhile. The bound
    // only ends a reader that waits for this thread, which would wait for ever.
    const bool returned = answered.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (!returned)
        QCoreApplication::processEvents();
    reader.join();
    ASSERT_TRUE(returned) << "the reader waited for the main thread";
    ASSERT_TRUE(response);

    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QCoreApplication::processEvents();
    AppIconLoader::shared().finishPendingLoads();
    ASSERT_EQ(finished.size(), 1) << "an application without an icon is answered too";
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image().size(), QSize(32, 32)) << "a blank icon of the asked size";
    EXPECT_TRUE(response->errorString().isEmpty());
}

// A response the reader dropped before its answer came (its window closed, the program ends) is
// left alone by the answer.
TEST(AppIconImageProviderTest, AnAnswerForADroppedRequestTouchesNothing)
{
    AppIconImageProvider provider;
    delete provider.requestImageResponse(QStringLiteral("app/org.example.AlsoAbsent?r=0"), QSize(16, 16));
    delete provider.requestImageResponse(QStringLiteral("fixed/none"), QSize(16, 16));
    // Asked after them, so answered after theirs: it sees the answers of both dropped requests run.
    std::unique_ptr<QQuickImageResponse> kept(provider.requestImageResponse(QStringLiteral("fixed/none"), QSize(16, 16)));
    QSignalSpy finished(kept.get(), &QQuickImageResponse::finished);
    QCoreApplication::processEvents();
    AppIconLoader::shared().finishPendingLoads();
    EXPECT_EQ(finished.size(), 1) << "the request that is still held gets its one answer";
    std::unique_ptr<QQuickTextureFactory> texture(kept->textureFactory());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image().size(), QSize(16, 16));
}

} // namespace
} // namespace orvo::test

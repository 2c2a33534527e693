// Application icons asked for from Qt Quick's image reader thread.
#include "style/AppIconImageProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <thread>

namespace orvo::test {
namespace {

// A window that goes away ends its image reader and waits for it on the main thread; an icon
// asked for meanwhile must not wait on that main thread for ever.
TEST(AppIconImageProviderTest, AReaderThreadIsNotHeldByAMainThreadWaitingForIt)
{
    AppIconImageProvider provider;
    QImage answered;
    QSize size;
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] { answered = provider.requestImage(QStringLiteral("app/org.example.Absent"), &size, QSize(32, 32)); });
    reader.join(); // the main thread waits, as a reader's end does, and turns no event loop
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_EQ(answered.size(), QSize(32, 32)) << "a blank icon of the asked size";
    EXPECT_EQ(size, QSize(32, 32));

    // The answer that comes once the main thread turns again lands in shared state, not in the
    // request that has returned.
    QCoreApplication::processEvents();
}

// From the main thread the icon is answered at once.
TEST(AppIconImageProviderTest, TheMainThreadIsAnsweredDirectly)
{
    AppIconImageProvider provider;
    QSize size;
    const QImage answered = provider.requestImage(QStringLiteral("app/org.example.Absent"), &size, QSize(16, 16));
    EXPECT_EQ(answered.size(), QSize(16, 16));
}

} // namespace
} // namespace orvo::test

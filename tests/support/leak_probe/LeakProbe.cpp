// Leaks one block of 4242 bytes from a timer callback on the Qt event loop and exits. The test
// command expects the leak checker to report it: a suppression list that silences whole libraries
// (the event loop's own among them) would hide every leak made on the event loop.
#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace {

void* volatile lastBlock = nullptr;

[[gnu::noinline]] void leakOneBlock()
{
    lastBlock = std::malloc(4242);
    std::memset(lastBlock, 0x5a, 4242);
    lastBlock = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] { leakOneBlock(); });
    QTimer::singleShot(10, &app, &QCoreApplication::quit);
    return app.exec();
}

/*
 * Carries termination signals out of the handler through a pipe. relay() writes the signal's
 * number as one byte, the notifier on the read end wakes the event loop, and drain() hands each
 * byte to the callback, where ordinary code may run. The pipe is shared at file level because a
 * handler receives no object; a read end of 0 or more marks a relay as installed.
 */
#include "appcore/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvo {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read on the event loop. Only async-signal-safe calls touch it there.
int signalPipe[2] = {-1, -1};

void relay(int signal)
{
    // The handler can interrupt code that is about to test errno, and write() may change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

std::unique_ptr<TerminationSignals> TerminationSignals::install(std::function<void(int)> onSignal, QString* errorString)
{
    if (signalPipe[0] >= 0) {
        if (errorString)
            *errorString = QStringLiteral("signal handling is already set up");
        return nullptr;
    }
    // O_NONBLOCK lets drain() read until the pipe is empty and keeps write() in the handler from
    // blocking.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (errorString)
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
        signalPipe[0] = signalPipe[1] = -1;
        return nullptr;
    }
    std::unique_ptr<TerminationSignals> relayObject(new TerminationSignals());
    relayObject->onSignal_ = std::move(onSignal);
    relayObject->notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(relayObject->notifier_.get(), &QSocketNotifier::activated, relayObject->notifier_.get(),
                     [self = relayObject.get()] { self->drain(); });

    // The handlers come last, when the pipe they write to exists.
    struct sigaction action {};
    action.sa_handler = relay;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    return relayObject;
}

TerminationSignals::~TerminationSignals()
{
    // The default actions return first, so that no later signal makes relay() write to a closed
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::drain()
{
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The usual way out is -1 with EAGAIN: the pipe is empty.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_)
                onSignal_(buffer[i]);
    }
}

} // namespace orvo

// A small libpulse client for the sound-server tests. Modes:
//   tone             plays a 440 Hz sine at half scale
//   silence          plays zeros
//   corked           opens a playback stream paused from the start
//   record [SOURCE]  records from SOURCE (the default input when none is given)
// Prints "ready" once its stream is set up, then runs until it is killed or its input closes. A
// line "cork" on its input pauses the stream.

#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/stream.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Mode { tone, silence, corked, record };

// One instance lives in main for the whole run and reaches the callbacks as their userdata. The
// stream stays null until contextState sees the context ready.
struct Client {
    Mode mode;
    std::string source;
    pa_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    // Angle of the next sample in radians, kept between writes so the sine runs on without a jump
    // where one buffer ends and the next begins.
    double phase = 0;
    bool announced = false;
};

constexpr unsigned kRate = 44100;

// Ends the process with status 2 and does not return, so callers carry on as if the check had
// passed.
void fail(const char* what)
{
    std::fprintf(stderr, "pulse test client: %s\n", what);
    std::exit(2);
}

// Supplies as many samples as the server asks for: with 4-byte floats and one channel, 4096 bytes
// make 1024 samples. The vector starts out as zeros, which is already the silence the other
// playback modes send.
void writable(pa_stream* stream, size_t bytes, void* userdata)
{
    auto* client = static_cast<Client*>(userdata);
    std::vector<float> samples(bytes / sizeof(float));
    if (client->mode == Mode::tone) {
        for (float& s : samples) {
            s = float(0.5 * std::sin(client->phase));
            // One step is about 0.0627 rad, so a full cycle takes about 100 samples (44100 / 440).
            client->phase += 2 * std::numbers::pi * 440.0 / kRate;
        }
        // Wrapping back below one turn keeps the phase small, so it loses no precision over a long
        // run.
        client->phase = std::fmod(client->phase, 2 * std::numbers::pi);
    }
    // With no free callback libpulse copies the data, so the vector may go when this function
    // returns.
    if (pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        fail("write failed");
}

// Throws the recording away unread; taking each fragment off the queue keeps it from piling up.
void readable(pa_stream* stream, size_t, void*)
{
    const void* data = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
        // A length of 0 means the buffer is empty, and then there is nothing to drop. A hole has a
        // length but null data, and is dropped like any fragment.
        if (pa_stream_peek(stream, &data, &length) < 0 || length == 0)
            return;
        pa_stream_drop(stream);
    }
}

void streamState(pa_stream* stream, void* userdata)
{
    auto* client = static_cast<Client*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (!client->announced) {
            client->announced = true;
            std::printf("ready\n");
            // Output to a pipe is block-buffered, so without the flush a waiting parent would not
            // see the line.
            std::fflush(stdout);
        }
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: fail("stream ended"); break;
    default: break;
    }
}

void contextState(pa_context* context, void* userdata)
{
    auto* client = static_cast<Client*>(userdata);
    switch (pa_context_get_state(context)) {
    // A stream can only be created on a ready context, so setup continues here rather than in
    // main.
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
        client->stream = pa_stream_new(context, "orvo test stream", &spec, nullptr);
        if (!client->stream)
            fail("no stream");
        // Set before connecting, so no state change is missed.
        pa_stream_set_state_callback(client->stream, streamState, client);
        int result = 0;
        if (client->mode == Mode::record) {
            pa_stream_set_read_callback(client->stream, readable, client);
            result = pa_stream_connect_record(client->stream, client->source.empty() ? nullptr : client->source.c_str(), nullptr,
                                              PA_STREAM_NOFLAGS);
        } else {
            pa_stream_set_write_callback(client->stream, writable, client);
            result = pa_stream_connect_playback(client->stream, nullptr, nullptr,
                                                client->mode == Mode::corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS,
                                                nullptr, nullptr);
        }
        if (result < 0)
            fail("connect stream failed");
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: fail("connection ended"); break;
    default: break;
    }
}

void input(pa_mainloop_api* api, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata)
{
    auto* client = static_cast<Client*>(userdata);
    char buffer[64];
    const ssize_t length = read(fd, buffer, sizeof buffer);
    // End of input or a read error stops the loop with 0, which main returns as the exit status.
    if (length <= 0) {
        api->quit(api, 0);
        return;
    }
    if (std::string(buffer, size_t(length)).find("cork") != std::string::npos && client->stream)
        pa_operation_unref(pa_stream_cork(client->stream, 1, nullptr, nullptr));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        fail("usage: orvo_pulse_test_client tone|silence|corked|record [SOURCE]");
    Client client;
    const std::string mode = argv[1];
    if (mode == "tone")
        client.mode = Mode::tone;
    else if (mode == "silence")
        client.mode = Mode::silence;
    else if (mode == "corked")
        client.mode = Mode::corked;
    else if (mode == "record")
        client.mode = Mode::record;
    else
        fail("unknown mode");
    if (argc > 2)
        client.source = argv[2];

    client.loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(client.loop);
    api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, input, &client);
    pa_context* context = pa_context_new(api, "orvo test client");
    pa_context_set_state_callback(context, contextState, &client);
    // This only begins connecting; contextState follows the rest once the loop runs. No server is
    // started when none is running.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        fail("connect failed");
    int result = 0;
    pa_mainloop_run(client.loop, &result);
    return result;
}

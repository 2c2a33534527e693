// A video consumer for the PipeWire tests: one input stream named by its argument, offering to take
// raw RGB video. Prints "ready" once the stream waits for a link; the test links a video source to
// its port, which then runs. Runs until killed.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Client {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    bool announced = false;
};

void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* client = static_cast<Client*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "stream error: %s\n", error ? error : "");
        pw_main_loop_quit(client->loop);
        return;
    }
    if (state == PW_STREAM_STATE_PAUSED && !client->announced) {
        client->announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

// Buffers are taken and handed back unread: only the running matters.
void process(void* data)
{
    auto* client = static_cast<Client*>(data);
    if (pw_buffer* buffer = pw_stream_dequeue_buffer(client->stream))
        pw_stream_queue_buffer(client->stream, buffer);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NODE-NAME\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    Client client;
    client.loop = pw_main_loop_new(nullptr);
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = stateChanged;
    events.process = process;
    client.stream = pw_stream_new_simple(pw_main_loop_get_loop(client.loop), argv[1],
                                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                           PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, argv[1], nullptr),
                                         &events, &client);
    if (!client.stream) {
        std::fprintf(stderr, "no stream: %s\n", std::strerror(errno));
        return 1;
    }
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_video_info_raw format{};
    format.format = SPA_VIDEO_FORMAT_RGB;
    format.size = SPA_RECTANGLE(320, 240);
    format.framerate = SPA_FRACTION(25, 1);
    const spa_pod* params[] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    if (pw_stream_connect(client.stream, PW_DIRECTION_INPUT, PW_ID_ANY, pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
        std::fprintf(stderr, "cannot connect the stream\n");
        return 1;
    }
    pw_main_loop_run(client.loop);
    pw_stream_destroy(client.stream);
    pw_main_loop_destroy(client.loop);
    pw_deinit();
    return 0;
}

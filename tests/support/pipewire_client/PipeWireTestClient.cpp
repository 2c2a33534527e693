// A PipeWire client for the PipeWire tests, on one stream named by its last argument:
//   NODE-NAME          a video consumer offering to take raw RGB video; the test links a video
//                      source to its port "<name>:in_0"
//   --play NODE-NAME   a mono 440 Hz sine at half scale, port "<name>:output_MONO"
//   --record NODE-NAME a mono recording, port "<name>:input_MONO"
// The audio streams are native ones, as a player that speaks PipeWire itself opens them: their
// properties name no process, only the client's do. Their ports are set up without a session
// manager, so the test links them as one would. Prints "ready" once the stream waits for a link,
// then runs until killed; a line "pause" on its input pauses the stream.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <unistd.h>

namespace {

enum class Mode { video, play, record };

constexpr std::uint32_t kRate = 48000;

struct Client {
    Mode mode = Mode::video;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    double phase = 0;
    bool announced = false;
    std::string input;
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

void fillTone(Client& client, pw_buffer* buffer)
{
    spa_data& data = buffer->buffer->datas[0];
    if (!data.data)
        return;
    std::uint32_t frames = data.maxsize / sizeof(float);
    if (buffer->requested > 0 && buffer->requested < frames)
        frames = std::uint32_t(buffer->requested);
    auto* samples = static_cast<float*>(data.data);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i] = float(0.5 * std::sin(client.phase));
        client.phase = std::fmod(client.phase + 2 * std::numbers::pi * 440.0 / kRate, 2 * std::numbers::pi);
    }
    data.chunk->offset = 0;
    data.chunk->stride = sizeof(float);
    data.chunk->size = frames * sizeof(float);
}

// Recordings and video are taken and handed back unread: only the running matters.
void process(void* data)
{
    auto* client = static_cast<Client*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(client->stream);
    if (!buffer)
        return;
    if (client->mode == Mode::play)
        fillTone(*client, buffer);
    pw_stream_queue_buffer(client->stream, buffer);
}

void inputReadable(void* data, int fd, std::uint32_t)
{
    auto* client = static_cast<Client*>(data);
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        pw_main_loop_quit(client->loop);
        return;
    }
    client->input.append(chunk, std::size_t(n));
    for (std::size_t end; (end = client->input.find('\n')) != std::string::npos; client->input.erase(0, end + 1))
        if (client->input.compare(0, end, "pause") == 0)
            pw_stream_set_active(client->stream, false);
}

} // namespace

int main(int argc, char** argv)
{
    Client client;
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0)
        client.mode = Mode::play;
    else if (argc == 3 && std::strcmp(argv[1], "--record") == 0)
        client.mode = Mode::record;
    else if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--play | --record] NODE-NAME\n", argv[0]);
        return 2;
    }
    const char* name = argv[argc - 1];
    pw_init(&argc, &argv);
    client.loop = pw_main_loop_new(nullptr);
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = stateChanged;
    events.process = process;
    pw_properties* properties = nullptr;
    if (client.mode == Mode::video)
        properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                       PW_KEY_NODE_NAME, name, nullptr);
    else
        properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, client.mode == Mode::play ? "Playback" : "Capture",
                                       PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, name, "adapter.auto-port-config",
                                       "{ mode = dsp position = preserve }", nullptr);
    client.stream = pw_stream_new_simple(pw_main_loop_get_loop(client.loop), name, properties, &events, &client);
    if (!client.stream) {
        std::fprintf(stderr, "no stream: %s\n", std::strerror(errno));
        return 1;
    }
    if (client.mode != Mode::video)
        pw_loop_add_io(pw_main_loop_get_loop(client.loop), STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, inputReadable, &client);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1];
    if (client.mode == Mode::video) {
        spa_video_info_raw format{};
        format.format = SPA_VIDEO_FORMAT_RGB;
        format.size = SPA_RECTANGLE(320, 240);
        format.framerate = SPA_FRACTION(25, 1);
        params[0] = spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &format);
    } else {
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = kRate;
        format.channels = 1;
        format.position[0] = SPA_AUDIO_CHANNEL_MONO;
        params[0] = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format);
    }
    const pw_direction direction = client.mode == Mode::play ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT;
    if (pw_stream_connect(client.stream, direction, PW_ID_ANY, pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
        std::fprintf(stderr, "cannot connect the stream\n");
        return 1;
    }
    pw_main_loop_run(client.loop);
    pw_stream_destroy(client.stream);
    pw_main_loop_destroy(client.loop);
    pw_deinit();
    return 0;
}

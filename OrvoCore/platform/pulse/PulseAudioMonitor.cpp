/*
 * Keeps a local picture of what the sound server is playing and recording, and measures playback
 * levels on request. Impl owns one libpulse context; when it becomes ready, a subscription and a
 * full listing fill maps keyed by the server's indexes, and later events erase an entry or fetch
 * it again. The public queries read only those maps, so they never wait for the server. Changes to
 * streams, sinks or level handlers lead to updateMeters, which opens and closes metering streams
 * to match. Losing the context empties the maps and schedules a new attempt, which starts from a
 * fresh listing.
 */
#include "platform/pulse/PulseAudioMonitor.h"

#include "platform/Logging.h"
#include "platform/RetryBackoff.h"
#include "platform/Scheduler.h"
#include "platform/pulse/PulseMainloop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace orvo {

namespace {

QString property(const pa_proplist* properties, const char* key)
{
    // A missing property list, a missing key and a value that is not text all end as a null
    // QString, so callers need only isEmpty().
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// A client's own word; 0 when it gave none or nonsense.
std::int32_t processId(const pa_proplist* properties)
{
    bool ok = false;
    // An absent property becomes an empty string, which toInt rejects. "4711" gives 4711, while
    // "abc" and "-3" both give 0.
    const int pid = property(properties, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    return ok && pid > 0 ? pid : 0;
}

// What a stream's client says of itself.
template <typename Stream, typename Info>
Stream describedStream(const Info& info)
{
    // Fills only the fields that playback and record streams share; the info callbacks add the
    // sink or source afterwards.
    Stream stream;
    stream.index = info.index;
    stream.pid = processId(info.proplist);
    stream.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
    stream.processBinary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    return stream;
}

// Drops our reference to an operation without cancelling it, so its callback still arrives.
// libpulse returns null when a request could not be sent, hence the check.
void release(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

// The state behind the monitor and the libpulse callbacks that feed it. Callbacks get a raw Impl
// or Meter pointer as userdata, so they must be detached before that object goes away.
struct PulseAudioMonitor::Impl {
    struct SinkInput {
        AudioPlaybackStream stream;
        // Kept so that clientInfo can find this stream when the client's details arrive after it.
        std::uint32_t client = PA_INVALID_INDEX;
        // A paused stream stays in the map but is neither listed as playing nor metered; uncorking
        // arrives as a change event that replaces the entry.
        bool corked = false;
    };
    struct SourceOutput {
        AudioRecordStream stream;
        std::uint32_t client = PA_INVALID_INDEX;
        bool corked = false;
    };
    // What a client says of itself, for streams that say nothing.
    struct Client {
        std::int32_t pid = 0;
        QString applicationName;
        QString processBinary;
    };
    struct Sink {
        QByteArray name;
        pa_sink_state_t state = PA_SINK_INVALID_STATE;
        std::uint32_t monitorSource = PA_INVALID_INDEX;
    };
    struct Source {
        QByteArray name;
        pa_source_state_t state = PA_SOURCE_INVALID_STATE;
        // Set only for a source that is the monitor of a sink; PA_INVALID_INDEX marks an ordinary
        // input.
        std::uint32_t monitorOfSink = PA_INVALID_INDEX;
    };
    // A peak-detecting record stream on the monitor of the sink one playback stream plays to.
    struct Meter {
        // Lets the static stream callbacks, whose userdata is the meter, get back to the monitor.
        Impl* impl;
        // A copy, because the final silence is reported after the playback stream has already left
        // sinkInputs.
        AudioPlaybackStream stream;
        // The monitor source it was opened on; updateMeters compares it with the wanted one to
        // notice that playback moved to another sink.
        std::uint32_t source;
        pa_stream* handle = nullptr;
    };

    Impl(PulseAudioMonitor& o, Options opts) : owner(o), options(opts), retry(opts.firstRetryDelay, opts.longestRetryDelay) {}

    ~Impl()
    {
        // The order matters: no retry may start a new connection, and the meters must go while
        // their context still exists. Handlers hear no closing silence here.
        retry.cancel();
        closeAllMeters(false);
        if (context) {
            // Disconnecting changes the context's state, which would otherwise call lose() in the
            // middle of destruction.
            detach(context);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        releaseRetired();
    }

    PulseAudioMonitor& owner;
    Options options;
    // The contexts run on this loop's API table, so it must outlive them; the destructor body
    // releases them before members are destroyed.
    PulseMainloop loop;
    // Null between a loss and the next attempt. Callbacks compare their context with it to tell
    // whether they are still current.
    pa_context* context = nullptr;
    // A failed context is released outside libpulse's own callbacks.
    pa_context* retired = nullptr;
    bool started = false;
    bool connected = false;
    bool outageLogged = false;
    RetryBackoff retry;
    // Subscriptions handed out by measureLevels hold a weak pointer to this, which expires
    // together with Impl.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The maps are keyed by server indexes, which mean something only within one connection;
    // lose() therefore empties them all.
    std::map<std::uint32_t, SinkInput> sinkInputs;
    std::map<std::uint32_t, SourceOutput> sourceOutputs;
    std::map<std::uint32_t, Sink> sinks;
    std::map<std::uint32_t, Source> sources;
    std::map<std::uint32_t, Client> clients;
    QByteArray defaultSink;

    // Keyed by the playback stream's index, so a stream has at most one meter.
    std::map<std::uint32_t, std::unique_ptr<Meter>> meters;
    std::map<std::uint64_t, LevelHandler> levelHandlers;
    // Ids only count up, so a late unsubscribe cannot remove somebody else's handler.
    std::uint64_t nextHandler = 1;

    // ---- connection ----

    void connect()
    {
        // Runs from start() or a scheduled retry, not from a callback of the failed context, so
        // that context can be let go here.
        releaseRetired();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Orvo");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.brumix.Orvo");
        context = pa_context_new_with_proplist(loop.api(), "Orvo", properties);
        // The context keeps its own copy of the properties.
        pa_proplist_free(properties);
        if (!context) {
            noteOutage(QStringLiteral("no context could be made"));
            scheduleRetry();
            return;
        }
        // Set before connecting, because pa_context_connect can already report state changes while
        // it runs.
        pa_context_set_state_callback(context, &Impl::contextStateChanged, this);
        // Never start a server for us: Orvo watches the user's, it does not make one.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context)
            lose();
    }

    static void detach(pa_context* c)
    {
        // Without callbacks, a context that is being given up can no longer reach this Impl
        // through state changes or subscription events.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
    }

    void releaseRetired()
    {
        // The pointer is cleared as it is released, so calling this again does nothing.
        if (retired)
            pa_context_unref(std::exchange(retired, nullptr));
    }

    static void contextStateChanged(pa_context* c, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // A context that has been replaced or retired has no say over the current connection.
        if (c != self->context)
            return;
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: self->ready(); break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->lose(); break;
        default: break;
        }
    }

    void ready()
    {
        connected = true;
        outageLogged = false;
        // Ends the run of failed attempts, so the next outage starts its pauses afresh.
        retry.succeeded();
        const char* address = pa_context_get_server(context);
        qCInfo(log::audioServer(), "connected to the sound server at %s", address ? address : "an unnamed address");
        // Subscribing goes before the listings: something that changes while a list is under way
        // then still produces an event, and is fetched again rather than missed.
        pa_context_set_subscribe_callback(context, &Impl::subscriptionEvent, this);
        release(pa_context_subscribe(context,
                                     pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                            PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr));
        // Devices and clients before streams, so a stream's device and owner are known when the
        // stream arrives.
        release(pa_context_get_server_info(context, &Impl::serverInfo, this));
        release(pa_context_get_client_info_list(context, &Impl::clientInfo, this));
        release(pa_context_get_sink_info_list(context, &Impl::sinkInfo, this));
        release(pa_context_get_source_info_list(context, &Impl::sourceInfo, this));
        release(pa_context_get_sink_input_info_list(context, &Impl::sinkInputInfo, this));
        release(pa_context_get_source_output_info_list(context, &Impl::sourceOutputInfo, this));
        // Announces the connection itself; the lists are still empty here, and each arriving entry
        // emits again.
        owner.changed.emit();
    }

    // Handles both a connection that broke and an attempt that never succeeded. It may run inside
    // the context's own state callback, which is why the context is set aside instead of released.
    void lose()
    {
        // Read first, since the steps below reset the flag and the log message depends on it.
        const bool wasConnected = connected;
        // The error belongs to the context, so it has to be fetched before the pointer is moved to
        // retired.
        const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        detach(context);
        // Metering streams belong to the old context. Their handlers get a last level of 0, so no
        // display stays stuck at the last peak.
        closeAllMeters(true);
        releaseRetired();
        // From here on, current() turns away late answers from the old context.
        retired = std::exchange(context, nullptr);
        connected = false;
        sinkInputs.clear();
        sourceOutputs.clear();
        sinks.clear();
        sources.clear();
        clients.clear();
        defaultSink.clear();
        noteOutage(wasConnected ? QStringLiteral("lost the sound server: %1").arg(reason)
                                : QStringLiteral("cannot reach the sound server: %1").arg(reason));
        // Scheduled after context is null, because the retry connects only when there is none.
        scheduleRetry();
        owner.changed.emit();
    }

    // One line per outage, not one per attempt.
    void noteOutage(const QString& what)
    {
        // The flag stays set through failed attempts and is cleared in ready(). Five failed
        // attempts in a row therefore log one line, and a later outage logs again.
        if (outageLogged)
            return;
        outageLogged = true;
        qCWarning(log::audioServer(), "%s; nothing counts as playing or recording until it is back", qUtf8Printable(what));
    }

    void scheduleRetry()
    {
        // The check keeps a second context from being made over an existing one, which would leak
        // it and leave its callbacks attached.
        retry.schedule([this] {
            if (!context)
                connect();
        });
    }

    // ---- what the server tells ----

    static Impl* current(pa_context* c, void* userdata)
    {
        // Gives the Impl only when the answer comes from the present context. Indexes are reused
        // across connections, so an old answer could otherwise describe a different stream.
        auto* self = static_cast<Impl*>(userdata);
        return c == self->context ? self : nullptr;
    }

    static void subscriptionEvent(pa_context* c, pa_subscription_event_type_t event, std::uint32_t index, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self)
            return;
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // A removed object can no longer be queried, so its entry is erased directly. New and
        // changed objects share the path below, since fetching and overwriting the entry serves
        // both.
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            switch (facility) {
            case PA_SUBSCRIPTION_EVENT_SINK_INPUT: self->sinkInputs.erase(index); break;
            case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: self->sourceOutputs.erase(index); break;
            case PA_SUBSCRIPTION_EVENT_SINK: self->sinks.erase(index); break;
            case PA_SUBSCRIPTION_EVENT_SOURCE: self->sources.erase(index); break;
            // Streams already hold copies of what their client said, so nothing visible changes
            // and no signal is needed.
            case PA_SUBSCRIPTION_EVENT_CLIENT: self->clients.erase(index); return;
            default: return;
            }
            // Runs after the erase, so the meter of an ended stream, or of one whose sink
            // vanished, is no longer wanted and gets closed.
            self->updateMeters();
            self->owner.changed.emit();
            return;
        }
        switch (facility) {
        // The object may be gone again before the answer comes. The callback then gets an error
        // with no info and returns without adding an entry.
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT: release(pa_context_get_sink_input_info(c, index, &Impl::sinkInputInfo, self)); break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
            release(pa_context_get_source_output_info(c, index, &Impl::sourceOutputInfo, self));
            break;
        case PA_SUBSCRIPTION_EVENT_SINK: release(pa_context_get_sink_info_by_index(c, index, &Impl::sinkInfo, self)); break;
        case PA_SUBSCRIPTION_EVENT_SOURCE: release(pa_context_get_source_info_by_index(c, index, &Impl::sourceInfo, self)); break;
        case PA_SUBSCRIPTION_EVENT_SERVER: release(pa_context_get_server_info(c, &Impl::serverInfo, self)); break;
        case PA_SUBSCRIPTION_EVENT_CLIENT: release(pa_context_get_client_info(c, index, &Impl::clientInfo, self)); break;
        default: break;
        }
    }

    static void serverInfo(pa_context* c, const pa_server_info* info, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self || !info)
            return;
        // Sinks are matched by this name rather than by index, because the server reports its
        // default that way.
        self->defaultSink = info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
        self->owner.changed.emit();
    }

    static void sinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata)
    {
        Impl* self = current(c, userdata);
        // List callbacks run once per entry with eol 0, then once more with a positive eol at the
        // end or a negative one on failure. Only the entries carry info.
        if (!self || eol != 0 || !info)
            return;
        self->sinks[info->index] = Sink{QByteArray(info->name ? info->name : ""), info->state, info->monitor_source};
        // A stream may have been listed before its sink; its meter can open only now that the
        // monitor source is known.
        self->updateMeters();
        self->owner.changed.emit();
    }

    static void sourceInfo(pa_context* c, const pa_source_info* info, int eol, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self || eol != 0 || !info)
            return;
        self->sources[info->index] = Source{QByteArray(info->name ? info->name : ""), info->state, info->monitor_of_sink};
        // No meter update is needed, as meters take their monitor source from the sink entry.
        self->owner.changed.emit();
    }

    static void clientInfo(pa_context* c, const pa_client_info* info, int eol, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self || eol != 0 || !info)
            return;
        const Client client{processId(info->proplist), property(info->proplist, PA_PROP_APPLICATION_NAME),
                            property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)};
        self->clients[info->index] = client;
        // Streams seen before their client learn their process now.
        bool filled = false;
        for (auto& [index, input] : self->sinkInputs) {
            if (input.client != info->index || !fillFromClient(input.stream, client))
                continue;
            filled = true;
            // Its last level, silence when it ends, goes to the same process.
            if (const auto meter = self->meters.find(index); meter != self->meters.end())
                meter->second->stream = input.stream;
        }
        // Record streams have no meters, so filling in the entry is enough.
        for (auto& [index, output] : self->sourceOutputs)
            if (output.client == info->index)
                filled = fillFromClient(output.stream, client) || filled;
        if (filled)
            self->owner.changed.emit();
    }

    // A native PipeWire stream (one PipeWire's pulse server relays) names no process; its
    // client does. What the stream says of itself comes first.
    template <typename Stream>
    static bool fillFromClient(Stream& stream, const Client& client)
    {
        // Each field is filled on its own. A stream with pid 0 but its own name keeps the name and
        // takes only the pid from the client. The copy tells whether anything changed, so an
        // unhelpful client causes no signal.
        const Stream before = stream;
        if (stream.pid == 0)
            stream.pid = client.pid;
        if (stream.applicationName.isEmpty())
            stream.applicationName = client.applicationName;
        if (stream.processBinary.isEmpty())
            stream.processBinary = client.processBinary;
        return !(stream == before);
    }

    template <typename Stream, typename Info>
    Stream ownedStream(const Info& info) const
    {
        // A client not yet known leaves the gaps open; clientInfo closes them when it arrives.
        auto stream = describedStream<Stream>(info);
        if (const auto client = clients.find(info.client); client != clients.end())
            fillFromClient(stream, client->second);
        return stream;
    }

    static void sinkInputInfo(pa_context* c, const pa_sink_input_info* info, int eol, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self || eol != 0 || !info)
            return;
        auto stream = self->ownedStream<AudioPlaybackStream>(*info);
        stream.mediaRole = property(info->proplist, PA_PROP_MEDIA_ROLE);
        stream.sink = info->sink;
        // Replaces the whole entry, so a move to another sink or a cork takes effect at once and
        // updateMeters below sees the new state.
        self->sinkInputs[info->index] = SinkInput{std::move(stream), info->client, info->corked != 0};
        self->updateMeters();
        self->owner.changed.emit();
    }

    static void sourceOutputInfo(pa_context* c, const pa_source_output_info* info, int eol, void* userdata)
    {
        Impl* self = current(c, userdata);
        if (!self || eol != 0 || !info)
            return;
        auto stream = self->ownedStream<AudioRecordStream>(*info);
        stream.source = info->source;
        self->sourceOutputs[info->index] = SourceOutput{std::move(stream), info->client, info->corked != 0};
        self->owner.changed.emit();
    }

    // A recording of an output's monitor hears the speakers, not a microphone.
    bool isMonitor(std::uint32_t sourceIndex) const
    {
        // The link is recorded on both sides. Looking at the sinks as well recognises a monitor
        // whose own source entry has not arrived yet.
        if (const auto it = sources.find(sourceIndex); it != sources.end() && it->second.monitorOfSink != PA_INVALID_INDEX)
            return true;
        return std::any_of(sinks.begin(), sinks.end(), [&](const auto& sink) { return sink.second.monitorSource == sourceIndex; });
    }

    // ---- levels ----

    void updateMeters()
    {
        // Works out which meters should exist and brings the open ones in line, so it can be
        // called after each change. Without handlers or a connection nothing is wanted, and the
        // open meters are closed.
        std::map<std::uint32_t, std::uint32_t> wanted; // playback stream -> monitor source
        if (connected && !levelHandlers.empty()) {
            for (const auto& [index, input] : sinkInputs) {
                if (input.corked)
                    continue;
                const auto sink = sinks.find(input.stream.sink);
                if (sink != sinks.end() && sink->second.monitorSource != PA_INVALID_INDEX)
                    wanted[index] = sink->second.monitorSource;
            }
        }
        // Collected first, because closeMeter erases from the map being walked here.
        std::vector<std::uint32_t> stale;
        for (const auto& [index, meter] : meters) {
            const auto it = wanted.find(index);
            if (it == wanted.end() || it->second != meter->source)
                stale.push_back(index);
        }
        // Closing comes before opening so that a moved stream gets a new meter. If stream 12 goes
        // from monitor 3 to monitor 5, its meter is stale and closed with a level of 0; the loop
        // below then finds no meter for 12 and opens one on 5.
        for (const std::uint32_t index : stale)
            closeMeter(index, true);
        for (const auto& [index, source] : wanted)
            if (!meters.count(index))
                openMeter(sinkInputs.at(index).stream, source);
    }

    void openMeter(const AudioPlaybackStream& stream, std::uint32_t source)
    {
        // One mono float per measurement: with peak detection the sample rate is the number of
        // peaks per second, so 25 gives one every 40 ms.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, options.levelRate, 1};
        pa_stream* handle = pa_stream_new(context, "Orvo level meter", &spec, nullptr);
        if (!handle)
            return;
        // Allocated on the heap because the callbacks keep its address, which stays the same when
        // ownership moves into the map.
        auto meter = std::make_unique<Meter>(Meter{this, stream, source, handle});
        // Narrows the recording to this one playback stream; the monitor source alone would carry
        // the mix of the whole sink. It must be set before connecting.
        pa_stream_set_monitor_stream(handle, stream.index);
        pa_stream_set_read_callback(handle, &Impl::meterReadable, meter.get());
        pa_stream_set_state_callback(handle, &Impl::meterStateChanged, meter.get());
        pa_buffer_attr attributes;
        // Sets each field to its all-ones value, which leaves the choice to the server; only the
        // fragment size is fixed, at one float, so that peaks arrive singly and without delay.
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.fragsize = sizeof(float);
        // Peaks at a low rate, the way level meters read them; the meter keeps no sink awake by itself.
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                             PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        // The device is given as its index in text, so source 7 is passed as "7". The stream may
        // not be moved by the server; updateMeters follows a move by reopening.
        if (pa_stream_connect_record(handle, QByteArray::number(source).constData(), &attributes, flags) < 0) {
            // The meter is freed on return, so the callbacks pointing at it go first.
            pa_stream_set_read_callback(handle, nullptr, nullptr);
            pa_stream_set_state_callback(handle, nullptr, nullptr);
            pa_stream_unref(handle);
            return;
        }
        meters[stream.index] = std::move(meter);
    }

    void closeMeter(std::uint32_t index, bool reportSilence)
    {
        const auto it = meters.find(index);
        if (it == meters.end())
            return;
        // Taken out of the map before anything else, so a handler that causes another updateMeters
        // no longer finds this meter. The local pointer keeps its stream description valid for the
        // report below.
        std::unique_ptr<Meter> meter = std::move(it->second);
        meters.erase(it);
        // Disconnecting changes the stream's state, which would otherwise call meterStateChanged
        // for a meter already being closed.
        pa_stream_set_read_callback(meter->handle, nullptr, nullptr);
        pa_stream_set_state_callback(meter->handle, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(meter->handle);
        // Only a stream that is connecting or connected can be disconnected; a failed or ended one
        // just needs its reference dropped.
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
            pa_stream_disconnect(meter->handle);
        pa_stream_unref(meter->handle);
        if (reportSilence)
            report(meter->stream, 0.0f);
    }

    void closeAllMeters(bool reportSilence)
    {
        // Starts from the beginning each time, since closing erases the entry and a handler told
        // of the silence may close others.
        while (!meters.empty())
            closeMeter(meters.begin()->first, reportSilence);
    }

    static void meterStateChanged(pa_stream* handle, void* userdata)
    {
        auto* meter = static_cast<Meter*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(handle);
        // The stream it listened to ended, or the server refused it: it is not opened again until the lists change.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            meter->impl->closeMeter(meter->stream.index, true);
    }

    static void meterReadable(pa_stream* handle, std::size_t, void* userdata)
    {
        auto* meter = static_cast<Meter*>(userdata);
        std::optional<float> level;
        // Empties the buffer and keeps only the newest value, so after a delay the handlers get
        // one current level instead of a burst of old ones.
        while (pa_stream_readable_size(handle) > 0) {
            const void* data = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(handle, &data, &length) < 0)
                return;
            // Nothing was handed out, so there is nothing to drop.
            if (length == 0)
                break;
            // A hole (no data) is dropped like any fragment.
            if (data && length >= sizeof(float)) {
                float value = 0;
                // Takes the last whole float: 12 bytes hold three, and the offset is (3 - 1) * 4 =
                // 8. Copying avoids assuming that the data is aligned.
                std::memcpy(&value, static_cast<const char*>(data) + (length / sizeof(float) - 1) * sizeof(float), sizeof value);
                level = value;
            }
            pa_stream_drop(handle);
        }
        if (!level)
            return;
        // Levels are promised as 0 to 1: -0.25 becomes 0.25, 1.3 becomes 1, and NaN or infinity
        // becomes 0.
        const float clamped = std::isfinite(*level) ? std::clamp(std::fabs(*level), 0.0f, 1.0f) : 0.0f;
        Impl* self = meter->impl;
        // The listed entry may have changed since the meter opened, so it is preferred over the
        // meter's copy.
        const auto input = self->sinkInputs.find(meter->stream.index);
        self->report(input != self->sinkInputs.end() ? input->second.stream : meter->stream, clamped);
    }

    void report(const AudioPlaybackStream& stream, float level)
    {
        // A handler may end its own subscription.
        const auto handlers = levelHandlers;
        // Walks a copy and checks each id against the live map, so a handler removed during the
        // round is not called any more, and one added during it waits for the next level.
        for (const auto& [id, handler] : handlers)
            if (levelHandlers.count(id))
                handler(stream, level);
    }
};

PulseAudioMonitor::PulseAudioMonitor() : PulseAudioMonitor(Options{}) {}

PulseAudioMonitor::PulseAudioMonitor(Options options) : d(std::make_unique<Impl>(*this, options)) {}

PulseAudioMonitor::~PulseAudioMonitor() = default;

void PulseAudioMonitor::start()
{
    // Stays set through outages; reconnecting is left to the retry, so a second call cannot make a
    // second context.
    if (d->started)
        return;
    d->started = true;
    d->connect();
}

bool PulseAudioMonitor::isConnected() const { return d->connected; }

std::vector<AudioPlaybackStream> PulseAudioMonitor::playbackStreams() const
{
    std::vector<AudioPlaybackStream> streams;
    for (const auto& [index, input] : d->sinkInputs)
        if (!input.corked)
            streams.push_back(input.stream);
    return streams;
}

std::vector<AudioRecordStream> PulseAudioMonitor::recordStreams() const
{
    std::vector<AudioRecordStream> streams;
    for (const auto& [index, output] : d->sourceOutputs)
        if (!output.corked && !d->isMonitor(output.stream.source))
            streams.push_back(output.stream);
    return streams;
}

std::vector<AudioInputDevice> PulseAudioMonitor::inputDevices() const
{
    std::vector<AudioInputDevice> devices;
    for (const auto& [index, source] : d->sources)
        if (!d->isMonitor(index))
            devices.push_back(AudioInputDevice{index, QString::fromUtf8(source.name), source.state == PA_SOURCE_RUNNING});
    return devices;
}

bool PulseAudioMonitor::isDefaultOutputRunning() const
{
    // The name is unknown until the server info has arrived and after a loss, so there is nothing
    // to compare with.
    if (d->defaultSink.isEmpty())
        return false;
    return std::any_of(d->sinks.begin(), d->sinks.end(), [&](const auto& sink) {
        return sink.second.name == d->defaultSink && sink.second.state == PA_SINK_RUNNING;
    });
}

Subscription PulseAudioMonitor::measureLevels(LevelHandler handler)
{
    const std::uint64_t id = d->nextHandler++;
    d->levelHandlers.emplace(id, std::move(handler));
    // The first handler opens the meters; the same call after an unsubscribe closes them once no
    // handler is left.
    d->updateMeters();
    const std::weak_ptr<bool> weak = d->alive;
    Impl* impl = d.get();
    return Subscription([weak, impl, id] {
        // A Subscription may outlive the monitor. Once the weak pointer has expired, impl dangles
        // and must not be touched.
        if (!weak.lock())
            return;
        impl->levelHandlers.erase(id);
        impl->updateMeters();
    });
}

std::size_t PulseAudioMonitor::measuredStreamCount() const { return d->meters.size(); }

} // namespace orvo

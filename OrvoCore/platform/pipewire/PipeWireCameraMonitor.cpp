/*
 * Follows the video sources of the PipeWire server and tells whether one of them is running.
 * PipeWire's loop is driven from the Qt event loop, so its callbacks arrive there: the registry
 * announces nodes, video sources are bound, and their info events update the shared
 * PipeWireVideoSources. connect() counts as successful only when the server has answered the first
 * sync. A lost or refused connection clears the state at once, is released from a posted task and
 * is tried again through RetryBackoff, until the destructor ends it.
 */
#include "platform/pipewire/PipeWireCameraMonitor.h"

#include "platform/Logging.h"
#include "platform/RetryBackoff.h"
#include "platform/Scheduler.h"
#include "platform/pipewire/PipeWireVideoSources.h"

#include <QFile>
#include <QSocketNotifier>

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/utils/dict.h>
#include <spa/utils/string.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace orvo {

struct PipeWireCameraMonitor::Impl {
    // A bound video source.
    struct Node {
        // The node listener gets the Node as its data, so this is its way back to the shared
        // state.
        Impl* impl = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        // PipeWire links this hook into its listener list by address, so a Node must stay where it
        // is while it listens; that is why the map holds pointers.
        spa_hook listener{};
    };

    explicit Impl(Options opts) : retry(opts.firstRetryDelay, opts.longestRetryDelay)
    {
        // PipeWire keeps pointers to these tables, not copies, so they are members and live longer
        // than the listeners that use them.
        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.done = &Impl::coreDone;
        coreEvents.error = &Impl::coreError;
        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents.global = &Impl::global;
        registryEvents.global_remove = &Impl::globalRemove;
        nodeEvents.version = PW_VERSION_NODE_EVENTS;
        nodeEvents.info = &Impl::nodeInfo;

        pw_init(nullptr, nullptr);
        // PipeWire warns at start-up of what a full client would miss (no configuration files, no
        // real-time priority for its data thread); a watcher needs neither. Its errors still show,
        // and PIPEWIRE_DEBUG still decides when it is set.
        if (!qEnvironmentVariableIsSet("PIPEWIRE_DEBUG"))
            pw_log_set_level(SPA_LOG_LEVEL_ERROR);
        loop = pw_loop_new(nullptr);
        // Without a loop the context stays null too, and connect() then does nothing, so the
        // monitor simply never connects.
        if (!loop) {
            qCWarning(log::cameraMonitor(), "PipeWire gave no event loop (%s); its cameras are not followed", std::strerror(errno));
            return;
        }
        // PipeWire's loop is one descriptor that wakes when any of its sources is ready; turning it
        // once per wake-up runs it on the Qt loop.
        pw_loop_enter(loop);
        notifier = std::make_unique<QSocketNotifier>(pw_loop_get_fd(loop), QSocketNotifier::Read);
        // The zero time-out handles what is ready and returns, so the Qt loop is never blocked
        // here.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { pw_loop_iterate(loop, 0); });
        // No configuration files: watching needs the native protocol alone, whatever the user's
        // client configuration loads.
        context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "null", nullptr), 0);
        if (context && !pw_context_load_module(context, "libpipewire-module-protocol-native", nullptr, nullptr)) {
            qCWarning(log::cameraMonitor(), "PipeWire's native protocol is missing (%s); its cameras are not followed", std::strerror(errno));
            // The pointer is cleared along with the context, so that neither connect() nor the
            // destructor uses it again.
            pw_context_destroy(std::exchange(context, nullptr));
        } else if (!context) {
            qCWarning(log::cameraMonitor(), "no PipeWire context could be made (%s); its cameras are not followed", std::strerror(errno));
        }
    }

    ~Impl()
    {
        retry.cancel();
        // A release still posted by lose() holds only a weak reference to this flag; dropping it
        // makes that task return before it touches the destroyed object.
        alive.reset();
        // Teardown runs against the order of creation: proxies and core before their context, the
        // notifier before the loop whose descriptor it watches, and the loop last.
        disconnect();
        if (context)
            pw_context_destroy(context);
        notifier.reset();
        if (loop) {
            pw_loop_leave(loop);
            pw_loop_destroy(loop);
        }
    }

    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_node_events nodeEvents{};
    pw_loop* loop = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes;
    PipeWireVideoSources sources;
    // The sequence number of the sync sent by connect(); its answer marks the connection as
    // established.
    int firstSync = 0;
    bool started = false;
    bool connected = false;
    // True from the moment a connection is lost until disconnect() has released it.
    bool losing = false;
    bool outageLogged = false;
    RetryBackoff retry;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // ---- connection ----

    void connect()
    {
        // Null when set-up failed in the constructor; no retry is planned, as a later attempt
        // would find the same.
        if (!context)
            return;
        core = pw_context_connect(context, nullptr, 0);
        if (!core) {
            noteOutage(QStringLiteral("cannot reach the PipeWire server: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            // The server may not be running yet, so a failed attempt leads to another one rather
            // than to an error for the caller.
            scheduleRetry();
            return;
        }
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        // The server's answer to this comes after every node it had when we came.
        firstSync = pw_core_sync(core, PW_ID_CORE, 0);
    }

    // Drops the connection and all it announced.
    void disconnect()
    {
        // Each listener is unhooked before its proxy is destroyed, and the proxies go before the
        // core, since disconnecting the core destroys the proxies that are left and would leave
        // these pointers dangling.
        for (auto& [id, node] : nodes) {
            spa_hook_remove(&node->listener);
            pw_proxy_destroy(node->proxy);
        }
        nodes.clear();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(std::exchange(registry, nullptr)));
        }
        // The pointer becomes null here, which makes a second call harmless and lets
        // scheduleRetry() see that a new connection is needed.
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(std::exchange(core, nullptr));
        }
        sources.clear();
        connected = false;
        losing = false;
    }

    void lose(const char* message)
    {
        // One broken connection can raise several errors; only the first may log and post a
        // release.
        if (losing)
            return;
        losing = true;
        const bool wasConnected = connected;
        // State is cleared now although the release comes later, so isCameraInUse() is false from
        // this moment on.
        connected = false;
        sources.clear();
        const QString reason = QString::fromUtf8(message ? message : "");
        noteOutage(wasConnected ? QStringLiteral("lost the PipeWire server: %1").arg(reason)
                                : QStringLiteral("cannot reach the PipeWire server: %1").arg(reason));
        // The connection is released outside PipeWire's own callback.
        const std::weak_ptr<bool> weak = alive;
        Scheduler::main().post([weak, this] {
            // If disconnect() has already run, losing is false again and there is nothing left to
            // release.
            if (!weak.lock() || !losing)
                return;
            disconnect();
            scheduleRetry();
        });
    }

    // One line per outage, not one per attempt.
    void noteOutage(const QString& what)
    {
        if (outageLogged)
            return;
        outageLogged = true;
        qCWarning(log::cameraMonitor(), "%s; no PipeWire camera counts as in use until it is back", qUtf8Printable(what));
    }

    void scheduleRetry()
    {
        retry.schedule([this] {
            // A connection that exists when the retry fires is kept.
            if (!core)
                connect();
        });
    }

    // ---- what the server tells ----

    static void coreDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Impl*>(data);
        // Only the answer to our own first sync counts. One that arrives while the connection is
        // being lost must not mark it as established again.
        if (id != PW_ID_CORE || seq != self->firstSync || self->connected || self->losing)
            return;
        self->connected = true;
        // The next outage gets its own log line, and the backoff is told that this attempt worked.
        self->outageLogged = false;
        self->retry.succeeded();
        qCInfo(log::cameraMonitor(), "following the cameras of the PipeWire server");
    }

    static void coreError(void* data, std::uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<Impl*>(data);
        // A broken connection, or a server that refused us before it ever answered.
        if (id == PW_ID_CORE && (res == -EPIPE || !self->connected)) {
            self->lose(message);
            return;
        }
        // A node that went before it was bound, or one we may not see: it simply never runs for us.
        qCDebug(log::cameraMonitor(), "PipeWire error on object %u: %s", id, message ? message : "");
    }

    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t version, const spa_dict* props)
    {
        auto* self = static_cast<Impl*>(data);
        if (!spa_streq(type, PW_TYPE_INTERFACE_Node))
            return;
        // An id that is announced again may stand for a new object, so whatever was held under it
        // goes first and one id never has two bindings.
        self->forget(id);
        const char* mediaClass = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
        // The media class decides whether the node is followed at all; a node without one is
        // passed as an empty string.
        if (!self->sources.nodeAdded(id, mediaClass ? mediaClass : ""))
            return;
        // The registry tells only a node's properties; its running state comes from info events,
        // which need a bound proxy. The lower of the server's and our interface version is asked
        // for, so neither side gets events it does not know.
        auto* proxy = static_cast<pw_proxy*>(
            pw_registry_bind(self->registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_NODE), 0));
        if (!proxy) {
            // Takes back the entry made just above, since a node that could not be bound would
            // never report its state.
            self->sources.nodeRemoved(id);
            return;
        }
        auto node = std::make_unique<Node>();
        node->impl = self;
        node->id = id;
        node->proxy = proxy;
        pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &node->listener, &self->nodeEvents, node.get());
        qCDebug(log::cameraMonitor(), "following PipeWire video source %u", id);
        // Moving the pointer into the map leaves the Node at the address given to the listener.
        self->nodes[id] = std::move(node);
    }

    static void globalRemove(void* data, std::uint32_t id)
    {
        auto* self = static_cast<Impl*>(data);
        // The registry reports the removal of objects of other types too; for those there is no
        // Node, and forget() stops at the lookup.
        self->forget(id);
    }

    void forget(std::uint32_t id)
    {
        sources.nodeRemoved(id);
        const auto it = nodes.find(id);
        if (it == nodes.end())
            return;
        // The hook is unlinked while the proxy and the Node still exist; erasing the Node first
        // would leave PipeWire with a link into freed memory.
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        nodes.erase(it);
    }

    static void nodeInfo(void* data, const pw_node_info* info)
    {
        auto* node = static_cast<Node*>(data);
        Impl* self = node->impl;
        const bool before = self->sources.isAnyRunning();
        // Only the running state counts as use; idle, suspended and failed nodes are all passed as
        // false.
        self->sources.nodeStateChanged(node->id, info->state == PW_NODE_STATE_RUNNING);
        // Logged only when the overall answer flips: a second source that starts while one is
        // already running adds no line.
        if (before != self->sources.isAnyRunning())
            qCDebug(log::cameraMonitor(), "PipeWire video source %u is %s", node->id, pw_node_state_as_string(info->state));
    }

};

PipeWireCameraMonitor::PipeWireCameraMonitor() : PipeWireCameraMonitor(Options{}) {}

PipeWireCameraMonitor::PipeWireCameraMonitor(Options options) : d(std::make_unique<Impl>(options)) {}

PipeWireCameraMonitor::~PipeWireCameraMonitor() = default;

void PipeWireCameraMonitor::start()
{
    // Later calls do nothing; reconnecting is left to the retry.
    if (d->started)
        return;
    d->started = true;
    d->connect();
}

bool PipeWireCameraMonitor::isConnected() const { return d->connected; }

// Both conditions are needed: while the first sync is unanswered, sources may already be known but
// the camera does not count as in use.
bool PipeWireCameraMonitor::isCameraInUse() { return d->connected && d->sources.isAnyRunning(); }

QString PipeWireCameraMonitor::serverSocketPath()
{
    QByteArray remote = qgetenv("PIPEWIRE_REMOTE");
    if (remote.isEmpty())
        remote = "pipewire-0";
    // An absolute path is taken as it is. Otherwise the name is joined to a folder: with
    // PIPEWIRE_REMOTE set to "pipewire-1", no PIPEWIRE_RUNTIME_DIR and XDG_RUNTIME_DIR set to
    // "/run/user/1000", the result is "/run/user/1000/pipewire-1".
    if (remote.startsWith('/'))
        return QFile::decodeName(remote);
    QByteArray folder = qgetenv("PIPEWIRE_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = qgetenv("XDG_RUNTIME_DIR");
    // Without a folder no path can be formed; isServerPresent() takes the empty result as no
    // server.
    if (folder.isEmpty())
        return {};
    return QFile::decodeName(folder + '/' + remote);
}

bool PipeWireCameraMonitor::isServerPresent()
{
    const QByteArray path = QFile::encodeName(serverSocketPath());
    sockaddr_un address{};
    // The path must leave room for its closing zero byte, which the zeroed address already holds:
    // with a sun_path of 108 bytes, 107 fit and 108 are refused.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // Connecting tells more than looking for the file, since a socket file left behind by a server
    // that ended refuses the connection. The probe sends nothing and is closed at once.
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

} // namespace orvo

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvo::test {

// A system service played on a private bus: one well-known name on a connection of its own, with
// objects whose properties answer Get and GetAll and whose methods answer through callbacks.
// Unknown methods get an UnknownMethod error. Replies go out while the event loop runs.
class FakeDBusService {
public:
    // A method handler returns the reply's arguments, or an error name (and text) to fail with.
    struct Answer {
        QVariantList arguments;
        QString errorName;
        QString errorText;
        static Answer error(QString name, QString text = QStringLiteral("fake error")) { return {{}, std::move(name), std::move(text)}; }
    };
    using Method = std::function<Answer(const QDBusMessage& call)>;

    // Connects to the session bus (the test's private one) and takes the name.
    explicit FakeDBusService(const QString& serviceName);
    ~FakeDBusService();
    FakeDBusService(const FakeDBusService&) = delete;
    FakeDBusService& operator=(const FakeDBusService&) = delete;

    bool isValid() const { return registered_; }
    QDBusConnection& connection() { return connection_; }

    // Properties of one interface at a path (the object is made on first use).
    void setProperties(const QString& path, const QString& interface, const QVariantMap& properties);
    // Changes one property and announces it with PropertiesChanged.
    void changeProperty(const QString& path, const QString& interface, const QString& name, const QVariant& value);
    // What Introspect answers for the path (the interface elements), for clients that introspect first.
    void setIntrospection(const QString& path, const QString& interfacesXml);
    void setMethod(const QString& path, const QString& interface, const QString& member, Method method);
    bool emitSignal(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments = {});

    // Calls received, by member name.
    int callCount(const QString& member) const;
    // While silent, every call is received and counted but never answered (a hung service).
    void setSilent(bool silent) { silent_ = silent; }
    // While held, every call is answered at once but the answer is kept until releaseHeld() sends
    // it (a slow service, or one that answers from another thread than it announces from).
    void setHeld(bool held) { held_ = held; }
    void releaseHeld();
    // Runs on every call right after its answer is sent (a service that changes as it answers).
    void setAfterAnswer(std::function<void(const QDBusMessage& call)> hook) { afterAnswer_ = std::move(hook); }

private:
    class Object;
    Object& object(const QString& path);

    QString connectionName_;
    QDBusConnection connection_;
    QString serviceName_;
    bool registered_ = false;
    bool silent_ = false;
    bool held_ = false;
    std::vector<QDBusMessage> heldAnswers_;
    std::function<void(const QDBusMessage&)> afterAnswer_;
    std::map<QString, std::unique_ptr<Object>> objects_;
    std::map<QString, int> calls_;
};

// Bus traffic is real I/O: runs the event loop until done() holds or the time is up (5 s).
bool pumpEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace orvo::test

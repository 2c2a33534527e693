#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace orvo::test {

// A stand-in for the helper's socket: listens on a path, records every request line and answers
// each with what the script returns (any text, sent as given; nothing for no answer). Replies can
// also be sent later with sendRaw(). Serves one client at a time; runs on the test's event loop.
class FakeHelperLineServer {
public:
    using Script = std::function<std::string(const nlohmann::ordered_json& request)>;

    explicit FakeHelperLineServer(const QString& path)
    {
        QLocalServer::removeServer(path);
        listening_ = server_.listen(path);
        QObject::connect(&server_, &QLocalServer::newConnection, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                client_ = socket;
                ++connections;
                QObject::connect(socket, &QLocalSocket::readyRead, [this, socket] { read(socket); });
            }
        });
    }

    bool isListening() const { return listening_; }

    Script script;
    std::vector<nlohmann::ordered_json> requests;
    int connections = 0;

    // Sends a line (the line feed is added) to the connected client.
    void sendRaw(const std::string& line)
    {
        if (client_) {
            client_->write(QByteArray::fromStdString(line + "\n"));
            client_->flush();
        }
    }
    void closeClient()
    {
        if (client_)
            client_->disconnectFromServer();
    }

    static std::string values(const nlohmann::ordered_json& id, const nlohmann::ordered_json& values)
    {
        return nlohmann::ordered_json{{"id", id}, {"values", values}}.dump();
    }
    static std::string error(const nlohmann::ordered_json& id, const std::string& domain, int code, const std::string& description)
    {
        return nlohmann::ordered_json{{"id", id}, {"error", {{"domain", domain}, {"code", code}, {"description", description}}}}.dump();
    }

private:
    void read(QLocalSocket* socket)
    {
        buffer_ += socket->readAll();
        for (int end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            auto request = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
            requests.push_back(request);
            if (script) {
                const std::string answer = script(request);
                if (!answer.empty())
                    sendRaw(answer);
            }
        }
    }

    QLocalServer server_;
    QPointer<QLocalSocket> client_;
    QByteArray buffer_;
    bool listening_ = false;
};

} // namespace orvo::test

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvo::test {

// Whether a Unix socket at the path accepts a connection now.
bool socketAccepts(const QString& path);

// Starts a server with its output appended to logPath and waits (at most about 20 s) until its
// socket accepts connections. Answers an empty string once it does; else the server is stopped,
// `server` is empty and the answer says why (with the end of the log where the server exited).
QString startServerProcess(std::unique_ptr<QProcess>& server, const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QString& logPath, const QString& socket);

// Starts a test client (its errors go to ours) and waits (at most about 20 s) until it prints
// `marker` on its standard output.
bool startClientUntil(QProcess& client, const QString& program, const QStringList& arguments, const QByteArray& marker);

} // namespace orvo::test

#pragma once

#include "platform/NettopProcess.h"

#include <QStringList>

#include <memory>

class QProcess;

namespace orvo {

// orvo-netsample as a child process, started from an argument vector; its errors are discarded.
class SystemNettopProcess final : public NettopProcess {
public:
    static constexpr const char* kExecutableName = "orvo-netsample";

    // The sampler next to the running executable (installed beside orvo), else the one of the
    // build tree; empty when neither exists.
    static QString defaultProgram();

    explicit SystemNettopProcess(QString program = defaultProgram(), QStringList arguments = {QStringLiteral("--interval"), QStringLiteral("0.25")});
    ~SystemNettopProcess() override;

    const QString& program() const { return program_; }
    const QStringList& arguments() const { return arguments_; }

    bool isRunning() const override;
    std::optional<QString> launch() override;
    void terminate() override;

private:
    QString program_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
};

} // namespace orvo

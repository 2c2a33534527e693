/*
 * Runs the sampler program as a child process and passes its standard output on through onOutput
 * as it arrives. launch() checks the program, wires the handlers and starts it; the end of the
 * child, or a start that failed, is told through onFinished. One child runs at a time, and the
 * destructor kills one that is still running.
 */
#include "platform/netsample/SystemNettopProcess.h"

#include "Shared/HelperInstallation.h"
#include "platform/ModuleLocations.h" // generated (OrvoCore/CMakeLists.txt)

#include <QFileInfo>
#include <QProcess>

namespace orvo {

QString SystemNettopProcess::defaultProgram()
{
    // Installed beside the helper, which runs it too; not a command of its own.
    const QString installed = QString::fromLatin1(helperinstallation::kNetsamplePath);
    // The installed program wins over the one from the build tree; an empty result makes launch()
    // refuse with a message.
    if (QFileInfo(installed).isExecutable())
        return installed;
#ifdef ORVO_NETSAMPLE_BUILD_PATH
    const QString built = QStringLiteral(ORVO_NETSAMPLE_BUILD_PATH);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return {};
}

SystemNettopProcess::SystemNettopProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{
}

SystemNettopProcess::~SystemNettopProcess()
{
    if (!process_)
        return;
    // The handlers go first, so the kill below cannot call onFinished on an object that is being
    // destroyed.
    process_->disconnect();
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        // Gives the killed child up to one second to be collected before QProcess itself is
        // destroyed.
        process_->waitForFinished(1000);
    }
}

bool SystemNettopProcess::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

// Returns the reason for a refusal, or nothing once the start was requested. A start that fails
// after these checks is reported through onFinished.
std::optional<QString> SystemNettopProcess::launch()
{
    if (program_.isEmpty())
        return QStringLiteral("%1 is not installed").arg(QLatin1String(kExecutableName));
    if (!QFileInfo(program_).isExecutable())
        return QStringLiteral("%1 is not an executable file").arg(program_);
    if (isRunning())
        return QStringLiteral("already running");
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program_);
    process_->setArguments(arguments_);
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->setStandardInputFile(QProcess::nullDevice());
    QProcess* process = process_.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [this, process] {
        const QByteArray data = process->readAllStandardOutput();
        if (onOutput && !data.isEmpty())
            onOutput(data);
    });
    QObject::connect(process, &QProcess::finished, process, [this] {
        if (onFinished)
            onFinished();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        // A child that never started sends no finished signal.
        if (error == QProcess::FailedToStart && onFinished)
            onFinished();
    });
    process_->start(QIODevice::ReadOnly);
    return std::nullopt;
}

void SystemNettopProcess::terminate()
{
    // This is only a request to the child; onFinished follows when it has really ended.
    if (isRunning())
        process_->terminate();
}

} // namespace orvo

#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace orvo::test {

struct CapturedLog {
    QtMsgType type;
    QString category;
    QString message;
};

// Collects every log message while it lives (and still prints nothing), for tests of log lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<CapturedLog>& entries() const;
    // Messages of one category ("UserSettings" matches "com.brumix.Orvo.UserSettings").
    QStringList messages(const QString& categorySuffix = {}) const;
    bool contains(const QString& text) const;
    void clear();

private:
    QtMessageHandler previous_;
};

} // namespace orvo::test

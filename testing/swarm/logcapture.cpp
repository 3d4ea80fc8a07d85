#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex mutex;
QStringList *captured = nullptr;
QtMessageHandler previous = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    captured = new QStringList;
    previous = qInstallMessageHandler(&LogCapture::handler);
    m_previous = previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&mutex);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return *captured;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            result << line;
    }
    return result;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured->clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&mutex);
        if (captured)
            captured->append(text);
        next = previous;
    }
    if (next)
        next(type, context, text);
}

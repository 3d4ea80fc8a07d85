/*
 * Captures Qt log messages into heap-allocated lists held in file-scope globals under one mutex.
 * The constructor allocates them and installs handler, which appends each message and then calls
 * the handler installed before. The destructor restores that handler and frees the lists. Because
 * the globals are shared, only one instance may be alive at a time.
 */
#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex mutex;
QStringList *captured = nullptr;
QStringList *criticals = nullptr;
QtMessageHandler previous = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    captured = new QStringList;
    criticals = new QStringList;
    previous = qInstallMessageHandler(&LogCapture::handler);
    m_previous = previous;
}

LogCapture::~LogCapture()
{
    // The old handler is restored first; handler still checks the lists for null in case a message
    // from another thread arrives meanwhile.
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&mutex);
    delete captured;
    captured = nullptr;
    delete criticals;
    criticals = nullptr;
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

QStringList LogCapture::criticalLines() const
{
    QMutexLocker lock(&mutex);
    return *criticals;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured->clear();
    criticals->clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&mutex);
        if (captured)
            captured->append(text);
        if (criticals && type == QtCriticalMsg)
            criticals->append(text);
        next = previous;
    }
    // Called outside the lock, since the mutex is not recursive and a chained handler that logs
    // would re-enter handler.
    if (next)
        next(type, context, text);
}

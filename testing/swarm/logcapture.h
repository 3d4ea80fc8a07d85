#pragma once

#include <QStringList>
#include <QtGlobal>

// Records the text of every Qt log message while it lives and hands each on to the handler that
// was installed before (Qt Test's, so QTest::ignoreMessage keeps working). One at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every line so far, in order.
    QStringList lines() const;
    // The lines that start with prefix.
    QStringList linesStartingWith(const QString &prefix) const;
    // The lines written at critical level, in order.
    QStringList criticalLines() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    QtMessageHandler m_previous = nullptr;
};

#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// The peak of this process's resident memory from the moment of construction on, as the kernel
// counts it.
class PeakMemory
{
public:
    PeakMemory() : m_before(statusKiB("VmRSS"))
    {
        // Starts the kernel's peak count afresh from here.
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        m_valid = m_before > 0 && clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    }

    bool isValid() const { return m_valid; }
    qint64 beforeKiB() const { return m_before; }
    qint64 peakKiB() const { return statusKiB("VmHWM"); }
    qint64 growthKiB() const { return peakKiB() - m_before; }

    // A field of /proc/self/status in KiB; -1 when there is none.
    static qint64 statusKiB(const QByteArray &field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

private:
    qint64 m_before;
    bool m_valid = false;
};

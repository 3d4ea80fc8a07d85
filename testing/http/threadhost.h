#pragma once

#include <type_traits>
#include <utility>

#include <QThread>

// A QObject of type T on a thread of its own, where it reads and writes at the pace of the
// network whatever the thread of the code under test is doing, as a program on another machine
// would: an object on the test's own thread works only while the test yields to the event loop.
template<typename T> class ThreadHost
{
    Q_DISABLE_COPY_MOVE(ThreadHost)

public:
    template<typename... Args>
    explicit ThreadHost(Args &&...args) : m_object(new T(std::forward<Args>(args)...))
    {
        // Moved before it is used, so that the sockets it makes live on its own thread.
        m_object->moveToThread(&m_thread);
        m_thread.start();
    }

    ~ThreadHost()
    {
        // Deleted on its own thread as the thread ends.
        m_object->deleteLater();
        m_thread.quit();
        m_thread.wait();
    }

    // Runs call(T &) on the object's thread and waits for its result.
    template<typename Call> auto call(Call call) const
    {
        using Result = decltype(call(*m_object));
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                m_object, [this, &call] { call(*m_object); }, Qt::BlockingQueuedConnection);
        } else {
            Result result {};
            QMetaObject::invokeMethod(
                m_object, [this, &call, &result] { result = call(*m_object); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

private:
    QThread m_thread;
    T *m_object; // lives on m_thread
};

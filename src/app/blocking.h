#pragma once
// Waiting for an asynchronous call in a local event loop. Only for start-up before the main
// window exists and for the command-line modes, where nothing else can happen meanwhile; the
// window's flows co_await instead.

#include <QCoro/QCoroTask>

namespace ketrilon {

template <class T>
T WaitFor(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

inline void WaitFor(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace ketrilon

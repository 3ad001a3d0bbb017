#include "platform/Thread.h"

#include <system_error>

namespace platform {

Thread::~Thread()
{
    requestStop();
    // Destroyed from its own body: it cannot wait for itself, so it lets itself run out.
    if (thread_.joinable() && isCurrentThread())
        thread_.detach();
    join();
}

bool Thread::start(Body body)
{
    if (thread_.joinable() || !body)
        return false;
    auto signal = std::make_shared<StopSignal>();
    try {
        thread_ = std::thread([signal, body = std::move(body)]() { body(*signal); });
    } catch (const std::system_error&) {
        return false;
    }
    signal_ = std::move(signal);
    return true;
}

void Thread::requestStop()
{
    if (signal_)
        signal_->request();
}

void Thread::join()
{
    // A thread that ends itself through its own object must not join itself.
    if (thread_.joinable() && !isCurrentThread())
        thread_.join();
}

void Thread::stop()
{
    requestStop();
    join();
}

} // namespace platform

/*
 * Checks that a thread holding the lock can take it again and that other threads are kept out,
 * which needs a second thread because the holder's own try_lock would succeed.
 */
#include "cardapi/core/Lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Lock, HolderCanTakeItAgain)
{
    tvThreading::Lock lock;
    lock.Enter();
    {
        tvThreading::ScopedLock inner(lock.GetSection());
        tvThreading::ScopedLock again(lock);
    }
    lock.Leave();
    // Released as often as taken: another thread gets it now.
    bool taken = false;
    std::thread other([&] {
        taken = lock.GetSection()->try_lock();
        if (taken)
            lock.Leave();
    });
    // Joining first makes the other thread's write to taken visible here.
    other.join();
    EXPECT_TRUE(taken);
}

TEST(Lock, ExcludesOtherThreadsWhileHeld)
{
    tvThreading::Lock lock;
    tvThreading::ScopedLock guard(lock);
    bool taken = true;
    std::thread other([&] { taken = lock.GetSection()->try_lock(); });
    other.join();
    EXPECT_FALSE(taken);
}

} // namespace

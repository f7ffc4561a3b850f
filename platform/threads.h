// Locks and worker threads for the update engine, one file per OS behind this header.
#pragma once

#include <cstddef>
#include <memory>

// An unnamed mutex that nobody owns when made. Acquire waits without time limit.
class Lock {
  public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void acquire();
    void release();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The lock operations by name: a Lock is made (lock_Create) by its constructor, unowned.
void lock_Acquire(Lock* lock);  // waits without time limit
void lock_Release(Lock* lock);

// Holds a lock for one scope.
class LockGuard {
  public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_Acquire(&lock_); }
    ~LockGuard() { lock_Release(&lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock& lock_;
};

// One worker thread. It is joined by join() or when the handle goes away, so no worker outlives
// the record it works on.
class ThreadHandle {
  public:
    ThreadHandle();
    ~ThreadHandle();
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    bool valid() const;
    void join();

  private:
    friend bool thread_Start(ThreadHandle*, std::size_t, void (*)(void*), void*);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts routine(argument) on a new thread with at least stackSize bytes of stack (raised to the
// platform's minimum, and further in sanitizer builds, whose instrumentation needs room).
// A previous thread of the same handle is joined first. Returns whether the thread exists.
bool thread_Start(ThreadHandle* handle, std::size_t stackSize, void (*routine)(void*),
                  void* argument);

void thread_SleepMs(int milliseconds);

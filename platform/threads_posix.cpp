/*
 * Implements the header's locks and worker threads with POSIX threads. A Lock wraps a pthread
 * mutex, and a ThreadHandle keeps the thread id along with whether it still needs joining.
 * thread_Start joins any earlier thread and sizes the stack. It then passes routine and argument
 * to threadEntry through a heap record, which the new thread copies and frees.
 */
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "threads.h"

struct Lock::Impl {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() {
    pthread_mutex_destroy(&impl_->mutex);
}
void Lock::acquire() {
    pthread_mutex_lock(&impl_->mutex);
}
void Lock::release() {
    pthread_mutex_unlock(&impl_->mutex);
}

void lock_Acquire(Lock* lock) {
    lock->acquire();
}
void lock_Release(Lock* lock) {
    lock->release();
}

struct ThreadHandle::Impl {
    pthread_t thread{};
    // Set only after pthread_create succeeds, so join() and the destructor never wait on a thread
    // that was not made.
    bool joinable = false;
};

ThreadHandle::ThreadHandle() : impl_(std::make_unique<Impl>()) {}
ThreadHandle::~ThreadHandle() {
    join();
}
bool ThreadHandle::valid() const {
    return impl_->joinable;
}

void ThreadHandle::join() {
    if (!impl_->joinable) return;
    pthread_join(impl_->thread, nullptr);
    impl_->joinable = false;
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerStackFloor = 1 << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr std::size_t kSanitizerStackFloor = 1 << 20;
#else
constexpr std::size_t kSanitizerStackFloor = 0;
#endif
#else
constexpr std::size_t kSanitizerStackFloor = 0;
#endif

struct StartRecord {
    void (*routine)(void*);
    void* argument;
};

void* threadEntry(void* raw) {
    // Signals go to other threads: a handler's frame must not land on a worker's small stack.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // The record is copied before it is deleted. Once creation succeeds the new thread owns it,
    // and thread_Start frees it only when creation fails.
    StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    record.routine(record.argument);
    return nullptr;
}

std::size_t usableStackSize(std::size_t wanted) {
    std::size_t size = wanted;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (size < kSanitizerStackFloor) size = kSanitizerStackFloor;
    const std::size_t page = 4096;
    // Rounds up to whole 4096-byte pages: a request of 70000 bytes, if above both floors, becomes
    // 18 pages, 73728 bytes.
    return (size + page - 1) / page * page;
}

}  // namespace

bool thread_Start(ThreadHandle* handle, std::size_t stackSize, void (*routine)(void*),
                  void* argument) {
    handle->join();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, usableStackSize(stackSize));
    auto* record = new StartRecord{routine, argument};
    int rc = pthread_create(&handle->impl_->thread, &attr, threadEntry, record);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete record;
        return false;
    }
    handle->impl_->joinable = true;
    return true;
}

void thread_SleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec span{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // On EINTR, nanosleep writes the time left into span, so the loop sleeps only for the rest.
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

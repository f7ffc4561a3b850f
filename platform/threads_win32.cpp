#include <windows.h>

#include "threads.h"

// An unnamed mutex object, as the engine's job records were designed around.
struct Lock::Impl {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() {
    if (impl_->mutex != nullptr) CloseHandle(impl_->mutex);
}
void Lock::acquire() {
    WaitForSingleObject(impl_->mutex, INFINITE);
}
void Lock::release() {
    ReleaseMutex(impl_->mutex);
}

void lock_Acquire(Lock* lock) {
    lock->acquire();
}
void lock_Release(Lock* lock) {
    lock->release();
}

struct ThreadHandle::Impl {
    HANDLE thread = nullptr;
};

ThreadHandle::ThreadHandle() : impl_(std::make_unique<Impl>()) {}
ThreadHandle::~ThreadHandle() {
    join();
}
bool ThreadHandle::valid() const {
    return impl_->thread != nullptr;
}

void ThreadHandle::join() {
    if (impl_->thread == nullptr) return;
    WaitForSingleObject(impl_->thread, INFINITE);
    CloseHandle(impl_->thread);
    impl_->thread = nullptr;
}

namespace {

struct StartRecord {
    void (*routine)(void*);
    void* argument;
};

DWORD WINAPI threadEntry(LPVOID raw) {
    StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    record.routine(record.argument);
    return 0;
}

}  // namespace

bool thread_Start(ThreadHandle* handle, std::size_t stackSize, void (*routine)(void*),
                  void* argument) {
    handle->join();
    auto* record = new StartRecord{routine, argument};
    // The size is the thread's whole reserved stack, not just its first commit, so a worker gets
    // what it asked for (rounded up by the system to its allocation granule, 64 KiB), as on
    // other systems, instead of the program's default reserve.
    HANDLE thread = CreateThread(nullptr, stackSize, threadEntry, record,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete record;
        return false;
    }
    handle->impl_->thread = thread;
    return true;
}

void thread_SleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
}

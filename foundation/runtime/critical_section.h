#pragma once

#include <atomic>
#include <mutex>

namespace vesk {

// A re-entrant lock: the thread that holds it may take it again, and must release
// it as often as it took it. A destroyed lock is harmless: lock and unlock then do
// nothing. Any thread may use it.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Waits until the calling thread holds the lock.
    void lock();
    // Releases one hold of the calling thread, which must hold the lock.
    void unlock();

private:
    // Atomic so that the destructor's reset to null is really stored, and seen by
    // threads that use the lock during exit.
    std::atomic<std::recursive_mutex*> mutex_;
};

// Releases, when the enclosing block is left (also by an exception), a lock that the
// calling thread took earlier, in another call: a record begun in one call and ended in
// the next. A lock taken and released in one block is held by a ScopedLock instead.
class unlock_guard {
public:
    explicit unlock_guard(CriticalSection* lock) : lock_(lock) {}
    ~unlock_guard() { lock_->unlock(); }
    unlock_guard(const unlock_guard&) = delete;
    unlock_guard& operator=(const unlock_guard&) = delete;

private:
    CriticalSection* lock_;
};

// Holds a lock for the enclosing block:  ScopedLock guard(lock_);  It is taken when the
// guard is made and released when the block is left, also by an exception. Used on the
// thread that made it.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& lock) : lock_(lock) { lock_.lock(); }
    ~ScopedLock() { lock_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& lock_;
};

// Releases the lock of a locked reference.
void locked_ref_unlock(CriticalSection* lock);

// An object handed out together with its lock, held from the making of the
// reference until it goes out of scope. Accessors of process-wide objects give
// these out; the reference is used on the thread that made it.
template <typename T>
class LockedRef {
public:
    LockedRef(T* object, CriticalSection* lock) : object_(object), lock_(lock) { lock_->lock(); }
    ~LockedRef() {
        if (lock_) locked_ref_unlock(lock_);
    }
    LockedRef(LockedRef&& other) noexcept : object_(other.object_), lock_(other.lock_) {
        other.object_ = nullptr;
        other.lock_ = nullptr;
    }
    LockedRef(const LockedRef&) = delete;
    LockedRef& operator=(const LockedRef&) = delete;
    LockedRef& operator=(LockedRef&&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

private:
    T* object_;
    CriticalSection* lock_;
};

}  // namespace vesk

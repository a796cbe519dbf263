/*
 * Wraps a recursive mutex behind an atomic pointer, which the destructor swaps for null before
 * deleting, so lock() and unlock() test it first.
 */
#include "foundation/runtime/critical_section.h"

namespace vesk {

CriticalSection::CriticalSection() : mutex_(new std::recursive_mutex) {}

CriticalSection::~CriticalSection() {
    delete mutex_.exchange(nullptr);
}

void CriticalSection::lock() {
    if (std::recursive_mutex* mutex = mutex_.load()) mutex->lock();
}

void CriticalSection::unlock() {
    if (std::recursive_mutex* mutex = mutex_.load()) mutex->unlock();
}

void locked_ref_unlock(CriticalSection* lock) { lock->unlock(); }

}  // namespace vesk

#include "foundation/runtime/critical_section.h"

namespace vesk {

CriticalSection::CriticalSection() : mutex_(new std::recursive_mutex) {}

CriticalSection::~CriticalSection() {
    delete mutex_;
    mutex_ = nullptr;
}

void CriticalSection::lock() {
    if (mutex_) mutex_->lock();
}

void CriticalSection::unlock() {
    if (mutex_) mutex_->unlock();
}

void locked_ref_unlock(CriticalSection* lock) { lock->unlock(); }

}  // namespace vesk

#pragma once

#include <memory>

namespace vesk {

// A value that its holders share read-only: share() hands out the current value, and edit()
// first makes a private copy when anyone else still holds it, so a value once handed out never
// changes under its holder. Copies of the CopyOnWrite share the value too. Not locked: the
// owner's lock guards edit, reset and share; holders may let a shared value go on any thread.
template <typename T>
class CopyOnWrite {
public:
    CopyOnWrite() : value_(std::make_shared<T>()) {}

    const T& get() const { return *value_; }
    // The current value, for a holder that reads it while the owner may change on.
    std::shared_ptr<const T> share() const { return value_; }
    // The value to change, private to this owner.
    T& edit() {
        if (value_.use_count() != 1) value_ = std::make_shared<T>(*value_);
        return *value_;
    }
    // A new default value; holders keep the old one.
    void reset() { value_ = std::make_shared<T>(); }

private:
    std::shared_ptr<T> value_;
};

}  // namespace vesk

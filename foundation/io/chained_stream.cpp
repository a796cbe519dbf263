/*
 * Keeps the wrapped stream alive until the subclass's destructor has run, then deletes it if
 * owned.
 */
#include "foundation/io/chained_stream.h"

namespace vesk {

ChainedStream::ChainedStream(Stream* inner, bool owns) : inner_(inner), owns_(owns) {}

ChainedStream::~ChainedStream() {
    if (owns_) {
        owns_ = false;
        delete inner_;
    }
}

}  // namespace vesk

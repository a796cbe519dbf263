#include "server/client_keep_alive.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Once something has ended the connection, nothing but the next request's own wish turns it
// on again, and the first reason stays the one given.
TEST(ClientKeepAlive, OnlyTheNextRequestTurnsItOnAgain) {
    ClientKeepAlive keep_alive;
    EXPECT_TRUE(keep_alive.on());

    keep_alive.end(KeepAliveEnd::cut_off_answer);
    keep_alive.end(KeepAliveEnd::aborted);
    EXPECT_FALSE(keep_alive.on());
    EXPECT_EQ(keep_alive.ended_by(), KeepAliveEnd::cut_off_answer);

    keep_alive.set_by_request(true);
    EXPECT_TRUE(keep_alive.on());
    keep_alive.set_by_request(false);
    EXPECT_FALSE(keep_alive.on());
    EXPECT_EQ(keep_alive.ended_by(), KeepAliveEnd::by_request);
    keep_alive.end(KeepAliveEnd::tunnel);
    EXPECT_EQ(keep_alive.ended_by(), KeepAliveEnd::by_request);
}

}  // namespace
}  // namespace vesk

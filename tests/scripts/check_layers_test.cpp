/*
 * Runs the layer check script as a child process on source trees and judges it by its exit code
 * and printed text. check_layers() is the one way in: the first test gives it the real sources,
 * the others small trees written to a temporary directory. A tree in order gives exit code 0 and
 * no output; a tree with wrong includes gives 1 and a line for each of them, headed by file and
 * line number.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {
namespace {

const std::string kScript = std::string(VESK_SOURCE_DIR) + "/scripts/check-layers";

// Runs the check on a source tree; gives its exit code and what it printed.
int check_layers(const std::string& root, std::string* out) {
    return run_program({"/bin/bash", kScript, root}, out, nullptr, 60000);
}

TEST(CheckLayers, PassesOnTheSourceTree) {
    std::string out;
    EXPECT_EQ(check_layers(VESK_SOURCE_DIR, &out), 0) << out;
    EXPECT_EQ(out, "");
}

TEST(CheckLayers, ATreeWithOneIncludeIsJudgedByTheIncludingFolder) {
    struct Case {
        const char* file;
        const char* include_line;
        bool allowed;
    };
    // Some rules go by the single header or file, not just by the folder: server/a.cpp may include
    // filters/registration.h but not filters/blacklist.h, and server/main.cpp may include
    // admin/pages.h where server/a.cpp may not.
    const Case cases[] = {
        {"foundation/io/a.cpp", "#include \"foundation/io/b.h\"", true},
        {"foundation/io/a.cpp", "#include \"b.h\"", true},
        {"foundation/io/a.h", "#include \"server/server.h\"", false},
        {"foundation/io/a.h", "#  include \"filtering/filter.h\"  // spaced", false},
        {"foundation/io/a.h", "#include \"../../server/server.h\"", false},
        {"filtering/a.cpp", "#include \"server/request_context.h\"", true},
        {"filtering/a.cpp", "#include \"server/server.h\"", false},
        {"filtering/a.cpp", "#include \"filters/registration.h\"", false},
        {"filters/a.cpp", "#include \"filtering/filter.h\"", true},
        {"filters/a.cpp", "#include \"server/request_context.h\"", true},
        {"filters/a.cpp", "#include \"server/handler_pool.h\"", false},
        {"server/a.cpp", "#include \"filters/registration.h\"", true},
        {"server/a.cpp", "#include \"filters/blacklist.h\"", false},
        {"server/a.cpp", "#include \"admin/pages.h\"", false},
        {"server/main.cpp", "#include \"admin/pages.h\"", true},
        {"server/request_context.cpp", "#include \"server/request_context.h\"", true},
        {"server/request_context.h", "#include \"filtering/filter_services.h\"", true},
        {"server/request_context.h", "#include \"server/server.h\"", false},
        {"admin/a.cpp", "#include \"server/server.h\"", true},
        {"server/a.cpp", "#include <zlib.h>", true},
        {"bench/a.cpp", "#include \"tests/support/net.h\"", true},
        {"bench/a.cpp", "#include \"tests/filtering/helpers.h\"", false},
        {"fuzz/a.cpp", "#include \"tests/foundation/io/test_streams.h\"", false},
        {"tests/server/a_test.cpp", "#include \"tests/filtering/helpers.h\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.include_line);
        // A new tree for each case, so a file left by an earlier case cannot add its own line to
        // the output.
        TempDir tree;
        std::filesystem::path file = std::filesystem::path(tree.path()) / c.file;
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(write_file(file.string(), "#pragma once\n\n" + std::string(c.include_line) + "\n"));
        std::string out;
        if (c.allowed) {
            EXPECT_EQ(check_layers(tree.path(), &out), 0) << out;
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(check_layers(tree.path(), &out), 1) << out;
            EXPECT_EQ(out.rfind(std::string(c.file) + ":3: includes \"", 0), 0u) << out;
        }
    }
}

TEST(CheckLayers, EveryWrongIncludeOfATreeIsNamed) {
    TempDir tree;
    std::filesystem::create_directories(tree.file("foundation"));
    std::filesystem::create_directories(tree.file("filters"));
    ASSERT_TRUE(write_file(tree.file("foundation/a.h"), "#include \"foundation/b.h\"\n#include \"server/c.h\"\n"));
    ASSERT_TRUE(write_file(tree.file("filters/d.cpp"), "#include \"server/e.h\"\n"));
    std::string out;
    // The exit code is 1 for two wrong includes as for one; it is not a count.
    EXPECT_EQ(check_layers(tree.path(), &out), 1);
    EXPECT_NE(out.find("foundation/a.h:2: includes \"server/c.h\" against the layers\n"), std::string::npos) << out;
    EXPECT_NE(out.find("filters/d.cpp:1: includes \"server/e.h\" against the layers\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("foundation/b.h"), std::string::npos) << out;
}

}  // namespace
}  // namespace vesk::test

/*
 * Checks the process and system queries: error texts, process id, executable path, records built
 * once, and a private temporary directory.
 */
#include "foundation/runtime/system_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace vesk {
namespace {

TEST(Win32ErrorTextTest, GivesTheSystemTextOrTheFallback) {
    EXPECT_EQ(win32_error_text(0), "");
    EXPECT_EQ(win32_error_text(99999), "Unknown Win32 error 99999");
    // An errno number goes in, so the text is the system's own; rfind with position 0 tests only
    // the beginning.
    std::string text = win32_error_text(ENOENT);
    EXPECT_EQ(text.rfind("No such file", 0), 0u) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(SystemInfoTest, ProcessIdAndModulePath) {
    std::string pid = process_id_text();
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos);
    std::string path = module_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Tied to the name of the test executable, so renaming that target breaks this line.
    EXPECT_EQ(std::filesystem::path(path).filename(), "test_foundation_runtime");
}

TEST(SystemInfoTest, VersionAndSecurityRecordsAreBuiltOnce) {
    const OsVersionInfo& info = os_version_info();
    // Equal addresses show that both calls return the same record.
    EXPECT_EQ(&info, &os_version_info());
    EXPECT_EQ(info.size, 148u);
    EXPECT_EQ(info.platform_id, 2u);
    EXPECT_EQ(info.text.rfind("Linux ", 0), 0u) << info.text;
    const SecurityAttributes* attributes = everyone_security_attributes();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes, everyone_security_attributes());
}

TEST(SystemInfoTest, PrivateTempDirectoryIsOursAlone) {
    std::string directory = private_temp_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_EQ(private_temp_directory(), directory);
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::is_directory(directory));
    // The mask leaves the nine access bits; group and others must have none.
    EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace vesk

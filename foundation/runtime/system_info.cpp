/*
 * Gathers facts about the process and its system from POSIX and Linux calls. The version record,
 * the creation record and the temporary directory are function-local statics: the first call
 * builds one, later calls reuse it, and C++ makes that first call thread-safe. A failed lookup
 * shows as an empty string or default fields.
 */
#include "foundation/runtime/system_info.h"

#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace vesk {

namespace {

OsVersionInfo read_os_version() {
    OsVersionInfo info;
    utsname name{};
    if (uname(&name) == 0) {
        info.text = std::string(name.sysname) + " " + name.release;
        unsigned major = 0, minor = 0, build = 0;
        // A release of "6.1.0-13" gives 6, 1 and 0, as parsing stops at the first mismatch; parts
        // it never reaches stay 0.
        std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
        info.major = major;
        info.minor = minor;
        info.build = build;
    }
    return info;
}

// The private temporary directory; removed at exit when nothing was left in it.
class PrivateTempDirectory {
public:
    PrivateTempDirectory() {
        const char* base = getenv("TMPDIR");
        std::string pattern = (base && *base) ? base : "/tmp";
        if (pattern.back() != '/') pattern += '/';
        pattern += "vesk-XXXXXX";
        // mkdtemp replaces the six X inside the string's own buffer; on failure path_ stays empty,
        // which the destructor checks.
        if (mkdtemp(pattern.data())) path_ = pattern + "/";
    }
    ~PrivateTempDirectory() {
        if (!path_.empty()) rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string win32_error_text(uint32_t code) {
    if (code == 0) return "";
    if (const char* text = strerrordesc_np(static_cast<int>(code))) return text;
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Unknown Win32 error %d", static_cast<int>(code));
    return fallback;
}

std::string process_id_text() { return std::to_string(static_cast<unsigned long>(getpid())); }

std::string module_path() {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts silently, so a length that fills the buffer may be a partial path and is
    // refused; 4095 bytes still pass.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
    return std::string(buffer, static_cast<size_t>(length));
}

const OsVersionInfo& os_version_info() {
    static const OsVersionInfo info = read_os_version();
    return info;
}

const SecurityAttributes* everyone_security_attributes() {
    static const SecurityAttributes attributes;
    return os_version_info().platform_id == 2 ? &attributes : nullptr;
}

std::string private_temp_directory() {
    static const PrivateTempDirectory directory;
    return directory.path();
}

}  // namespace vesk

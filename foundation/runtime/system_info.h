#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// The operating system's version record, built once on first use.
struct OsVersionInfo {
    uint32_t size = 148;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    // 2: the family on which everyone_security_attributes gives a record (always here).
    uint32_t platform_id = 2;
    // The system's own name and release, e.g. "Linux 6.1.0".
    std::string text;
};

// The creation modes of every file, directory, pipe and lock file of the program,
// before the umask: the default security of the place where they are created.
// Descriptors are never inherited by child processes (they are close-on-exec);
// a child gets its standard input, output and error only.
struct SecurityAttributes {
    uint32_t file_mode = 0666;
    uint32_t directory_mode = 0777;
};

// The system's text for an errno value: "" for 0, "Unknown Win32 error %d" with
// the code when the system has none. Any thread.
std::string win32_error_text(uint32_t code);

// The process id as "%lu". Any thread.
std::string process_id_text();

// The executable's full path ("" when it cannot be read). Any thread.
std::string module_path();

// The version record; any thread (built once, safely, on first use).
const OsVersionInfo& os_version_info();

// The process-wide creation record, null where the version record's platform id
// is not 2. Any thread.
const SecurityAttributes* everyone_security_attributes();

// A directory of this process alone (mode 0700, made with mkdtemp under TMPDIR,
// else /tmp), ending with '/'; made on first use and removed at exit when empty.
// "" when it cannot be made. Any thread.
std::string private_temp_directory();

}  // namespace vesk

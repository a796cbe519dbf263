#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

// How exact the time of a parsed LIST line is.
constexpr int32_t kFtpTimeNone = 0;
constexpr int32_t kFtpTimeExact = 1;   // a count of seconds given by the server
constexpr int32_t kFtpTimeMinute = 2;  // listed date and time, counted as if UTC
constexpr int32_t kFtpTimeDay = 3;     // listed date only, counted as if UTC

// What one LIST line says. The name is a byte range of the parsed line, not a copy.
struct FtpListLine {
    size_t name_start = 0;
    size_t name_length = 0;
    bool directory_mark = false;  // may be entered as a directory
    bool file_mark = false;       // may be retrieved as a file (a UNIX link has both marks)
    bool has_size = false;
    int32_t size = 0;
    int32_t time_kind = kFtpTimeNone;
    int32_t time = 0;  // seconds since 1970

    std::string_view name(const char* line) const { return {line + name_start, name_length}; }
};

// Parses one LIST line in the EPLF, UNIX (with its NetWare and Mac server variants), VMS or
// MS-DOS form. Gives 1 when the line was understood, 0 otherwise (headers, totals, banners);
// result is reset first and filled as far as the line went. Any thread may call it.
int parse_ftp_list_line(FtpListLine& result, const char* line, size_t length);

// The same, with the current moment (seconds since 1970) given for the guess of the year
// that UNIX lines with a time of day leave out.
int parse_ftp_list_line_at(FtpListLine& result, const char* line, size_t length, int32_t now);

}  // namespace vesk

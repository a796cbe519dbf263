#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {

// Whether process `pid` is gone or only a zombie that nobody has reaped yet, per /proc.
inline bool process_ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Whether a live process (not a zombie) runs with exactly these arguments, per /proc.
inline bool process_with_arguments_runs(const std::vector<std::string>& arguments) {
    std::string wanted;
    for (const std::string& argument : arguments) wanted.append(argument).push_back('\0');
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (text == wanted && !process_ended(pid)) return true;
    }
    return false;
}

}  // namespace vesk::test

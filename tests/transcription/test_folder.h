/*
 * Ties a scratch directory on disk to the lifetime of an object: the constructor creates it and
 * the destructor deletes it with its contents. The free functions read and write whole files in
 * binary mode, and a lookup in /proc, which needs Linux, tells whether a process is still running.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed afterwards, and
// small helpers for files and processes the tests look at.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovra::testing {

class TestFolder {
public:
    TestFolder() {
        // mkdtemp replaces the six X characters in place with a unique suffix, so it needs a
        // writable string, not a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TestFolder() {
        // With an error_code, a failed removal is not thrown out of the destructor, which would
        // end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
        return names;
    }

    // A shell script with the given body, executable.
    std::string script(const std::string& name, const std::string& body) const {
        const auto file = path_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// True while the process exists and is not a zombie.
inline bool process_alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain ')', so the last one counts.
    // In "42 (a) b) S 1" it is at index 8 and the state letter at 10.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace tovra::testing

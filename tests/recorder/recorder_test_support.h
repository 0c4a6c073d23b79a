#pragma once
// Shared pieces of the recorder tests: reading WAV files back, capturing
// log lines, a temporary folder, and blocks whose values tell where they
// came from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/logging/logging.h"

namespace tovra::recorder::test {

namespace fs = std::filesystem;

inline std::uint32_t read_u32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

inline std::uint16_t read_u16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::vector<unsigned char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file as this recorder writes it: the fixed 44-byte header, then floats.
struct WavContents {
    std::string riff, wave, fmt, data;
    std::uint32_t riff_size = 0, fmt_size = 0, sample_rate = 0, byte_rate = 0, data_size = 0;
    std::uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
    std::uint64_t file_size = 0;
    std::vector<float> samples;  // every float after the header
};

inline WavContents read_wav(const fs::path& path) {
    const auto bytes = file_bytes(path);
    WavContents wav;
    wav.file_size = bytes.size();
    if (bytes.size() < 44) {
        ADD_FAILURE() << path << " has only " << bytes.size() << " bytes";
        return wav;
    }
    auto text = [&](std::size_t at) { return std::string(bytes.begin() + at, bytes.begin() + at + 4); };
    wav.riff = text(0);
    wav.riff_size = read_u32(bytes, 4);
    wav.wave = text(8);
    wav.fmt = text(12);
    wav.fmt_size = read_u32(bytes, 16);
    wav.format = read_u16(bytes, 20);
    wav.channels = read_u16(bytes, 22);
    wav.sample_rate = read_u32(bytes, 24);
    wav.byte_rate = read_u32(bytes, 28);
    wav.block_align = read_u16(bytes, 32);
    wav.bits = read_u16(bytes, 34);
    wav.data = text(36);
    wav.data_size = read_u32(bytes, 40);
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4)
        wav.samples.push_back(std::bit_cast<float>(read_u32(bytes, at)));
    return wav;
}

// Length of any PCM or float WAV file, from its "fmt " and "data" chunks.
inline double wav_seconds(const fs::path& path) {
    const auto bytes = file_bytes(path);
    std::uint32_t byte_rate = 0, data_size = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        const std::uint32_t size = read_u32(bytes, at + 4);
        if (id == "fmt " && at + 16 <= bytes.size())
            byte_rate = read_u32(bytes, at + 16);
        if (id == "data") {
            data_size = std::min<std::uint32_t>(size, std::uint32_t(bytes.size() - at - 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return byte_rate == 0 ? 0.0 : double(data_size) / byte_rate;
}

// A fresh folder under the test temporary directory, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-recorder-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Captures the log facility's standard-output side for the life of the
// object.
class LogCapture {
public:
    LogCapture() {
        file_ = folder_.path() / "stdout";
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        previous_ = logging::set_stdout_fd_for_testing(fd_);
    }
    ~LogCapture() {
        logging::set_stdout_fd_for_testing(previous_);
        ::close(fd_);
    }

    // "[target][LEVEL] message" of every line so far (the date and time cut off).
    std::vector<std::string> lines() const {
        std::ifstream in(file_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            // "[YYYY-MM-DD][HH:MM:SS]" is 22 characters.
            result.push_back(line.size() > 22 ? line.substr(22) : line);
        }
        return result;
    }

    bool contains(const std::string& line) const {
        for (const auto& seen : lines())
            if (seen == line)
                return true;
        return false;
    }

private:
    TempFolder folder_;
    fs::path file_;
    int fd_ = -1;
    int previous_ = -1;
};

// A block of n values, all equal to tag, so that a file's samples show which
// blocks reached it and in what order.
inline std::vector<float> tagged_block(float tag, std::size_t n) { return std::vector<float>(n, tag); }

// The tags of consecutive runs of equal values, each run n long.
inline std::vector<float> block_tags(const std::vector<float>& samples, std::size_t n) {
    std::vector<float> tags;
    for (std::size_t at = 0; at < samples.size(); at += n)
        tags.push_back(samples[at]);
    return tags;
}

}  // namespace tovra::recorder::test

#pragma once
// WAV files for tests, down to deliberately broken headers.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::testing {

struct WavLayout {
    std::uint16_t format_tag = 1;  // 1 integer PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t block_align = 0;        // 0: channels * bits / 8
    std::uint32_t bytes_per_second = 0;   // 0: block_align * rate
    std::uint32_t data_len = 0xFFFFFFFF;  // announced length; all ones: the real one
};

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

inline std::vector<std::uint8_t> wav_file(const WavLayout& layout, std::span<const std::uint8_t> data) {
    const std::uint16_t block_align =
        layout.block_align ? layout.block_align : static_cast<std::uint16_t>(layout.channels * layout.bits_per_sample / 8);
    const std::uint32_t bytes_per_second = layout.bytes_per_second ? layout.bytes_per_second : block_align * layout.sample_rate;
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    put_u32(out, static_cast<std::uint32_t>(36 + data.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, layout.format_tag);
    put_u16(out, layout.channels);
    put_u32(out, layout.sample_rate);
    put_u32(out, bytes_per_second);
    put_u16(out, block_align);
    put_u16(out, layout.bits_per_sample);
    put_tag(out, "data");
    put_u32(out, layout.data_len == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : layout.data_len);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A RIFF/WAVE file of the given chunks (tag, body), each padded to even length.
struct Chunk {
    std::string_view tag;
    std::vector<std::uint8_t> body;
    std::uint32_t announced = 0xFFFFFFFF;  // all ones: the body's length
};
inline std::vector<std::uint8_t> riff_file(const std::vector<Chunk>& chunks) {
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    put_u32(out, 0);
    put_tag(out, "WAVE");
    for (const Chunk& chunk : chunks) {
        put_tag(out, chunk.tag);
        put_u32(out, chunk.announced == 0xFFFFFFFF ? static_cast<std::uint32_t>(chunk.body.size()) : chunk.announced);
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.body.size() % 2 == 1 && chunk.tag != "data") out.push_back(0);
    }
    return out;
}

// A format chunk body: the 16 common bytes, then `extra` (cbSize and more).
inline std::vector<std::uint8_t> fmt_body(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                                          std::uint16_t bits, std::uint16_t block_align,
                                          std::span<const std::uint8_t> extra = {}) {
    std::vector<std::uint8_t> out;
    put_u16(out, format_tag);
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, block_align * rate);
    put_u16(out, block_align);
    put_u16(out, bits);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// cbSize 22, valid bits, channel mask, and the integer or float sub-format.
inline std::vector<std::uint8_t> extensible_extra(std::uint16_t valid_bits, bool floating, std::uint16_t cb_size = 22) {
    std::vector<std::uint8_t> out;
    put_u16(out, cb_size);
    put_u16(out, valid_bits);
    put_u32(out, 0);
    const std::uint8_t guid[16] = {static_cast<std::uint8_t>(floating ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0,
                                   0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.insert(out.end(), guid, guid + 16);
    return out;
}

inline std::vector<std::uint8_t> i16_bytes(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}
inline std::vector<std::uint8_t> f32_bytes(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline std::vector<std::uint8_t> wav_i16(std::span<const std::int16_t> samples, std::uint32_t rate = 16000,
                                         std::uint16_t channels = 1) {
    return wav_file({.channels = channels, .sample_rate = rate}, i16_bytes(samples));
}
inline std::vector<std::uint8_t> wav_f32(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels = 1) {
    return wav_file({.format_tag = 3, .channels = channels, .sample_rate = rate, .bits_per_sample = 32}, f32_bytes(samples));
}

// The file as a streaming writer leaves it when it stops before its first
// size refresh: both sizes of the canonical header are all ones, and the
// bytes of a frame it was writing follow the data.
inline std::vector<std::uint8_t> unfinished(std::vector<std::uint8_t> wav, std::span<const std::uint8_t> partial = {}) {
    for (std::size_t at : {std::size_t{4}, std::size_t{40}})
        for (std::size_t i = 0; i < 4; ++i) wav[at + i] = 0xFF;
    wav.insert(wav.end(), partial.begin(), partial.end());
    return wav;
}

// Interleaved frames of a sine at `frequency` Hz, the same on every channel.
inline std::vector<float> sine(double frequency, std::uint32_t rate, std::size_t frames, std::uint16_t channels = 1,
                               double amplitude = 0.5) {
    std::vector<float> out;
    out.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(value);
    }
    return out;
}

// The samples of a 16 kHz mono 16-bit file (the normalised form).
inline std::vector<std::int16_t> pcm16_of(std::span<const std::uint8_t> wav) {
    std::vector<std::int16_t> out;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        out.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)));
    return out;
}

}  // namespace tovra::testing

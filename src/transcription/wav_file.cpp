/*
 * Turns the bytes of a WAV file into typed samples, and 16-bit samples back into the bytes of a
 * WAV file. Parsing walks the chunks with a bounds-checked cursor, validates the format chunk into
 * a header plus a storage width, and stops at the data chunk, of which the reader keeps a borrowed
 * view. The three read methods first decide whether the stored kind fits the requested one, then
 * share one routine that checks the length and copies or decodes. Failures travel as text in
 * std::expected, and nothing here throws on malformed input by design of its checks.
 */
#include "transcription/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

namespace tovra::transcription {
namespace {

// Shared by the cursor and by read_all, so a file cut off in its header and one cut off in its
// samples report the same reason.
constexpr std::string_view not_enough_bytes = "Failed to read enough bytes.";
constexpr std::string_view too_wide = "The sample has more bits than the destination type.";
constexpr std::string_view unsupported = "The wave format of the file is not supported.";
constexpr std::string_view wrong_format = "The sample format differs from the destination format.";
// The size a streaming writer puts in the header until it knows the real one.
constexpr std::uint32_t unfinished_size = 0xFFFFFFFF;

// Prefixes the reasons that blame the file's structure. The four constants above go out without
// the prefix, as they concern missing bytes or a kind that this reader or the caller's request
// does not cover.
std::string ill_formed(std::string_view reason) {
    std::string out = "Ill-formed WAVE file: ";
    out += reason;
    return out;
}

// Compared byte for byte with the 16-byte sub-format field of an extensible format chunk, so the
// bytes stand in file order.
constexpr std::array<std::uint8_t, 16> subtype_pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> subtype_ieee_float = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian reads from a byte buffer; running out is the reader's
// "Failed to read enough bytes.".
class Cursor {
public:
    // Borrows the bytes; spans handed out by take and rest point into the same buffer and live no
    // longer than it does.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Hands out the next bytes and moves on, or fails and leaves the position where it was. The
    // test subtracts rather than adds: position_ stays at or below the size, so the difference
    // cannot wrap, while position_ + count could for a huge count.
    std::expected<std::span<const std::uint8_t>, std::string> take(std::size_t count) {
        if (bytes_.size() - position_ < count) return std::unexpected(std::string(not_enough_bytes));
        auto out = bytes_.subspan(position_, count);
        position_ += count;
        return out;
    }
    // Low byte first: the bytes 0x80 0x3E give 0x3E80, which is 16000.
    std::expected<std::uint16_t, std::string> u16() {
        auto raw = take(2);
        if (!raw) return std::unexpected(raw.error());
        return static_cast<std::uint16_t>((*raw)[0] | ((*raw)[1] << 8));
    }
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would land in the sign bit.
    std::expected<std::uint32_t, std::string> u32() {
        auto raw = take(4);
        if (!raw) return std::unexpected(raw.error());
        return static_cast<std::uint32_t>((*raw)[0]) | (static_cast<std::uint32_t>((*raw)[1]) << 8) |
               (static_cast<std::uint32_t>((*raw)[2]) << 16) | (static_cast<std::uint32_t>((*raw)[3]) << 24);
    }
    // Moving past the end is allowed; the next read fails.
    void skip(std::uint64_t count) { position_ = std::min<std::uint64_t>(bytes_.size(), position_ + count); }
    // Clamped like skip, which keeps the invariant that the subtraction in take depends on.
    void seek(std::size_t position) { position_ = std::min(bytes_.size(), position); }
    std::size_t position() const { return position_; }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The width in the header counts meaningful bits, while bytes_per_sample is the distance between
// stored samples. They can differ: 24 bits kept in 4 bytes gives 24 here and 4 there, so neither
// may be derived from the other.
struct FormatChunk {
    WavHeader header;
    std::uint16_t bytes_per_sample;
};

// Declares the result and its unwrapped value in the current scope and returns from the enclosing
// function on failure. It expands to several statements, so it needs a braced block around it,
// which is why the switch cases below have their own braces.
#define TRY_READ(name, expr)                                   \
    auto name##_read = (expr);                                 \
    if (!name##_read) return std::unexpected(name##_read.error()); \
    const auto name = *name##_read

// Reads the 16 common bytes, checks them against each other, then reads what the format tag adds.
// It may stop before the end of the chunk, for example after 18 of 40 bytes for integer PCM; the
// caller repositions the cursor by the declared length.
std::expected<FormatChunk, std::string> read_format_chunk(Cursor& cursor, std::uint32_t chunk_len) {
    if (chunk_len < 16) return std::unexpected(ill_formed("invalid fmt chunk size"));
    TRY_READ(format_tag, cursor.u16());
    TRY_READ(channels, cursor.u16());
    TRY_READ(sample_rate, cursor.u32());
    TRY_READ(bytes_per_second, cursor.u32());
    TRY_READ(block_align, cursor.u16());
    TRY_READ(bits_per_sample, cursor.u16());

    if (channels == 0) return std::unexpected(ill_formed("file contains zero channels"));
    // The storage width comes from the block size, not from the bit count: a stereo block of 8
    // bytes gives 4 bytes per sample, even if just 24 bits of them are used.
    const auto bytes_per_sample = static_cast<std::uint16_t>(block_align / channels);
    // Fewer bits than the container holds are allowed (24 bits in 4 bytes).
    if (bits_per_sample > static_cast<std::uint32_t>(bytes_per_sample) * 8)
        return std::unexpected(ill_formed("sample bits exceeds size of sample"));
    // A rate of 0 describes no audio and would divide by zero downstream.
    if (sample_rate == 0 || static_cast<std::uint64_t>(block_align) * sample_rate != bytes_per_second)
        return std::unexpected(ill_formed("inconsistent fmt chunk"));
    if (bits_per_sample % 8 != 0) return std::unexpected(ill_formed("bits per sample is not a multiple of 8"));
    // With the container check above, a non-zero bit count means at least one byte per sample. The
    // divisions by the sample and frame size in parse and read_all rely on that.
    if (bits_per_sample == 0) return std::unexpected(ill_formed("bits per sample is 0"));

    WavHeader header{channels, sample_rate, bits_per_sample, SampleFormat::Int};
    switch (format_tag) {
        case 0x0001: {  // integer PCM
            if (chunk_len != 16 && chunk_len != 18 && chunk_len != 40)
                return std::unexpected(ill_formed("unexpected fmt chunk size"));
            // The 16-byte form ends here and has no extension size to read. It also skips the
            // width check below, so 32-bit integers pass in this form, and read_i32 takes them.
            if (chunk_len != 16) {
                TRY_READ(cb_size, cursor.u16());
                (void)cb_size;
                if (bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24)
                    return std::unexpected(ill_formed("bits per sample is not 8 or 16"));
            }
            break;
        }
        case 0x0003: {  // IEEE float
            if (chunk_len != 16 && chunk_len != 18) return std::unexpected(ill_formed("unexpected fmt chunk size"));
            if (chunk_len == 18) {
                TRY_READ(cb_size, cursor.u16());
                // An 18-byte chunk has room for the size field but for no extension, so any other
                // value contradicts the chunk length.
                if (cb_size != 0) return std::unexpected(ill_formed("unexpected WAVEFORMATEX size"));
            }
            // Other float widths stop here, so a Float header reaching read_f32 has 32 bits.
            if (bits_per_sample != 32) return std::unexpected(ill_formed("bits per sample is not 32"));
            header.sample_format = SampleFormat::Float;
            break;
        }
        case 0xFFFE: {  // extensible
            // Longer chunks are accepted; the caller skips whatever follows the fields read here.
            if (chunk_len < 40) return std::unexpected(ill_formed("unexpected fmt chunk size"));
            TRY_READ(cb_size, cursor.u16());
            // The extension is 2 bytes of valid bits, 4 of channel mask and 16 of sub-format: 22,
            // which with the 18 bytes before it makes the minimum of 40.
            if (cb_size != 22) return std::unexpected(ill_formed("unexpected WAVEFORMATEXTENSIBLE size"));
            TRY_READ(valid_bits, cursor.u16());
            TRY_READ(channel_mask, cursor.u32());
            (void)channel_mask;
            TRY_READ(subformat, cursor.take(16));
            // This form of std::equal takes the second range's length on trust; take(16) has made
            // both sides 16 bytes long.
            if (std::equal(subformat.begin(), subformat.end(), subtype_pcm.begin())) {
                header.sample_format = SampleFormat::Int;
            } else if (std::equal(subformat.begin(), subformat.end(), subtype_ieee_float.begin())) {
                if (bits_per_sample != 32) return std::unexpected(ill_formed("bits per sample is not 32"));
                header.sample_format = SampleFormat::Float;
            } else {
                return std::unexpected(std::string(unsupported));
            }
            // A zero count of valid bits is a broken writer's: keep the container's.
            if (valid_bits > 0) header.bits_per_sample = valid_bits;
            break;
        }
        default:
            return std::unexpected(std::string(unsupported));
    }
    return FormatChunk{header, bytes_per_sample};
}

#undef TRY_READ

// Moves bit 23 into the sign position and shifts back arithmetically: 0xFFFFFF becomes 0xFFFFFF00
// and then -1, and 0x800000 becomes -8388608.
std::int32_t sign_extend_24(std::uint32_t value) { return static_cast<std::int32_t>(value << 8) >> 8; }

// Assembles up to 4 bytes, lowest first, whatever the byte order of the machine: 0x34 0x12 gives
// 0x1234. A larger count would shift past the 32 bits of the result.
std::uint32_t load_le(const std::uint8_t* at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) noexcept {
    return format == SampleFormat::Int ? "Int" : "Float";
}

// Succeeds once a data chunk follows a format chunk. Missing sample bytes are no failure here: the
// reader keeps the announced count and the shorter view, and the read methods report the shortage.
std::expected<WavReader, std::string> WavReader::parse(std::span<const std::uint8_t> bytes) {
    Cursor cursor(bytes);
    auto riff = cursor.take(4);
    if (!riff) return std::unexpected(riff.error());
    if (std::memcmp(riff->data(), "RIFF", 4) != 0) return std::unexpected(ill_formed("no RIFF tag found"));
    // Read to move past it; the value is not compared with the buffer, so a wrong overall length
    // does not reject the file.
    if (auto file_len = cursor.u32(); !file_len) return std::unexpected(file_len.error());
    auto wave = cursor.take(4);
    if (!wave) return std::unexpected(wave.error());
    if (std::memcmp(wave->data(), "WAVE", 4) != 0) return std::unexpected(ill_formed("no WAVE tag found"));

    // Empty until a format chunk has been read. If several precede the data, the last one counts.
    std::optional<FormatChunk> format;
    // Each pass consumes at least the 8 bytes of a chunk header, so the loop ends at the data
    // chunk or when the cursor runs out, which is reported as too few bytes.
    while (true) {
        auto kind = cursor.take(4);
        if (!kind) return std::unexpected(kind.error());
        auto len = cursor.u32();
        if (!len) return std::unexpected(len.error());
        const std::size_t body = cursor.position();
        // Chunks are padded to an even length.
        const std::uint64_t padded = static_cast<std::uint64_t>(*len) + (*len & 1u);

        if (std::memcmp(kind->data(), "fmt ", 4) == 0) {
            auto read = read_format_chunk(cursor, *len);
            if (!read) return std::unexpected(read.error());
            format = *read;
            // Back to the start of the body and then over its declared, padded length, because the
            // format reader consumes a varying share of the chunk.
            cursor.seek(body);
            cursor.skip(padded);
        } else if (std::memcmp(kind->data(), "data", 4) == 0) {
            // The format chunk must come first; chunks after the data are ignored.
            if (!format) return std::unexpected(ill_formed("missing fmt chunk"));
            auto data = cursor.rest();
            if (*len == unfinished_size) {
                // A writer that stopped before its first size refresh: the
                // data runs to the end of the file, in whole frames.
                const std::uint64_t frame = std::uint64_t{format->bytes_per_sample} * format->header.channels;
                // Whole frames that the buffer holds, capped so that the sample count below fits
                // 32 bits. For 16-bit stereo a frame is 4 bytes: 1003 bytes left give 250 frames,
                // 500 samples and 1000 bytes kept.
                const std::uint64_t frames = std::min<std::uint64_t>(data.size() / frame, unfinished_size / frame);
                const auto count = static_cast<std::uint32_t>(frames * format->header.channels);
                data = data.first(static_cast<std::size_t>(frames * frame));
                return WavReader(format->header, format->bytes_per_sample, count, data);
            }
            const std::uint32_t data_len = *len;
            const std::uint32_t count = data_len / format->bytes_per_sample;
            // The division rounds down, so multiplying back exposes a remainder: 10 bytes of
            // 3-byte samples give 3 samples, 9 bytes, and a refusal.
            if (static_cast<std::uint64_t>(count) * format->bytes_per_sample != data_len)
                return std::unexpected(ill_formed("data chunk length is not a multiple of sample size"));
            if (count % format->header.channels != 0) return std::unexpected(ill_formed("invalid data chunk length"));
            // Cuts off chunks that follow the data. A buffer that ends early is left as it is, for
            // read_all to notice.
            if (data.size() > data_len) data = data.first(data_len);
            return WavReader(format->header, format->bytes_per_sample, count, data);
        } else {
            cursor.skip(padded);
        }
    }
}

template <class T, class Decode>
std::expected<std::vector<T>, std::string> WavReader::read_all(std::optional<std::string_view> refusal,
                                                               Decode decode) const {
    std::vector<T> out;
    // Comes before the kind check, so a file without samples reads as an empty list in whichever
    // kind is asked for.
    if (sample_count_ == 0) return out;
    // The kind check is the same for every sample, so it fails on the first.
    if (refusal) return std::unexpected(std::string(*refusal));
    const std::size_t available = data_.size() / bytes_per_sample_;
    // Checked before the allocation, so a header announcing billions of samples over a few bytes
    // fails without reserving memory for them.
    if (available < sample_count_) return std::unexpected(std::string(not_enough_bytes));
    out.resize(sample_count_);
    // The bulk copy needs equal widths and every stored bit in use. 24-bit samples in 4 bytes
    // match std::int32_t in size but not in bits, so they go through the decoder, which extends
    // the sign.
    if (std::endian::native == std::endian::little && sizeof(T) == bytes_per_sample_ &&
        (std::is_same_v<T, float> || header_.bits_per_sample == 8 * sizeof(T))) {
        // The samples are stored just as this machine keeps them.
        std::memcpy(out.data(), data_.data(), out.size() * sizeof(T));
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode(data_.data() + i * bytes_per_sample_);
    return out;
}

// Accepts 8 bits in 1 byte and 16 bits in 2. The refusal is settled once from the header and
// handed on, so the decoder runs just for these two layouts.
std::expected<std::vector<std::int16_t>, std::string> WavReader::read_i16() const {
    const auto bytes = bytes_per_sample_;
    const auto bits = header_.bits_per_sample;
    std::optional<std::string_view> refusal;
    if (header_.sample_format != SampleFormat::Int)
        refusal = wrong_format;
    else if (bytes > 2)
        refusal = too_wide;
    else if (!((bytes == 1 && bits == 8) || (bytes == 2 && bits == 16)))
        refusal = unsupported;
    return read_all<std::int16_t>(refusal, [bytes](const std::uint8_t* at) {
        // 8-bit samples are stored unsigned around 128: 0 becomes -128, 128 becomes 0 and 255
        // becomes 127. They are not scaled up to the 16-bit range.
        return bytes == 1 ? static_cast<std::int16_t>(static_cast<int>(at[0]) - 128)
                          : static_cast<std::int16_t>(load_le(at, 2));
    });
}

// Accepts 8, 16, 24 and 32 bits, the 24 in either 3 or 4 bytes. Values keep the scale of their own
// width, so a caller needs the header's bit count to normalise them.
std::expected<std::vector<std::int32_t>, std::string> WavReader::read_i32() const {
    const auto bytes = bytes_per_sample_;
    const auto bits = header_.bits_per_sample;
    std::optional<std::string_view> refusal;
    if (header_.sample_format != SampleFormat::Int)
        refusal = wrong_format;
    else if (bytes > 4)
        refusal = too_wide;
    else if (!((bytes == 1 && bits == 8) || (bytes == 2 && bits == 16) || ((bytes == 3 || bytes == 4) && bits == 24) ||
               (bytes == 4 && bits == 32)))
        refusal = unsupported;
    return read_all<std::int32_t>(refusal, [bytes, bits](const std::uint8_t* at) -> std::int32_t {
        if (bytes == 1) return static_cast<int>(at[0]) - 128;
        // Going through std::int16_t extends the sign: 0xFFFF becomes -1, not 65535.
        if (bytes == 2) return static_cast<std::int16_t>(load_le(at, 2));
        if (bits == 24) return sign_extend_24(load_le(at, 3));
        return static_cast<std::int32_t>(load_le(at, 4));
    });
}

// Takes 32-bit floats as stored, without scaling or clamping; integer files are refused rather
// than converted.
std::expected<std::vector<float>, std::string> WavReader::read_f32() const {
    std::optional<std::string_view> refusal;
    if (header_.sample_format == SampleFormat::Int)
        refusal = wrong_format;
    else if (!(bytes_per_sample_ == 4 && header_.bits_per_sample == 32))
        refusal = unsupported;
    return read_all<float>(refusal, [](const std::uint8_t* at) { return std::bit_cast<float>(load_le(at, 4)); });
}

std::expected<std::vector<std::uint8_t>, std::string> write_wav_16k_mono_i16(std::span<const std::int16_t> samples) {
    // Both size fields are 32-bit.
    if (samples.size() > (std::uint64_t{0xFFFFFFFF} - 36) / 2) return std::unexpected("too much data for a WAV file");
    // Cannot overflow after the check above: at most 2147483629 samples pass, which is 4294967258
    // bytes, and adding 36 still fits 32 bits.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(data_bytes));
    // Copies exactly four characters and so leaves out the terminator; a shorter tag would be read
    // past its end.
    const auto put_tag = [&](const char* tag) { out.insert(out.end(), tag, tag + 4); };
    const auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto put_u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put_tag("RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 header bytes less 8 are 36.
    put_u32(36 + data_bytes);
    put_tag("WAVE");
    put_tag("fmt ");
    // The plain 16-byte format chunk. Its fields must agree for parse to accept the file: a block
    // of 2 bytes times 16000 Hz is the 32000 bytes per second written below.
    put_u32(16);
    put_u16(1);
    put_u16(1);
    put_u32(16000);
    put_u32(32000);
    put_u16(2);
    put_u16(16);
    put_tag("data");
    put_u32(data_bytes);
    // Sized in one step so that the samples are stored through a pointer. The pointer is taken
    // after the resize, as growing the vector later could move its storage. Two bytes per sample
    // keep the chunk even, so no padding byte follows.
    out.resize(44 + static_cast<std::size_t>(data_bytes));
    std::uint8_t* at = out.data() + 44;
    for (std::int16_t sample : samples) {
        *at++ = static_cast<std::uint8_t>(sample);
        *at++ = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
    }
    return out;
}

}  // namespace tovra::transcription

/*
 * Turns captured samples into little-endian float bytes, gathers them in a memory buffer and
 * appends them to one open file. create opens the file and writes the header, noting where the two
 * size fields sit. The write_samples calls then go through write_converted, which cuts a chunk to
 * the room left, converts and buffers it, and hands over to after_chunk for counting.
 * update_header empties the buffer before it patches the sizes, so the header does not promise
 * samples still in memory. Nothing here locks, so calls on one writer must not overlap.
 */
#include "recorder/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/debug_format.h"
#include "support/logging/logging.h"
#include "support/os_error.h"

namespace tovra::recorder {
namespace {

constexpr std::string_view log_target = "tovra_lib::recorder::wav_writer";
constexpr std::size_t buffer_capacity = 8192;
constexpr std::uint16_t bits_per_sample = 32;
constexpr std::uint16_t bytes_per_sample = 4;
// Sits in both size fields from write_header until the first update_header replaces it with real
// sizes.
constexpr std::uint32_t size_placeholder = 0xFFFFFFFF;
// The RIFF size leaves out the "RIFF" tag and the size field itself, so of the 44 header bytes 36
// are counted on top of the data.
constexpr std::uint64_t riff_size_over_data = 36;

// Must be called straight after the failed system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

template <class T>
std::array<unsigned char, sizeof(T)> little_endian(T value) {
    if constexpr (std::endian::native == std::endian::big)
        value = std::byteswap(value);
    return std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
}

// Takes the float's bit pattern as an integer, so the value is stored exactly and only its byte
// order may change.
std::array<unsigned char, 4> float_bytes(float value) { return little_endian(std::bit_cast<std::uint32_t>(value)); }

}  // namespace

std::uint64_t WavWriter::max_data_bytes(std::uint16_t channels) {
    // A channel count of 0 is treated as 1, which keeps the remainder below from dividing by zero.
    const std::uint64_t frame = std::uint64_t{std::max<std::uint16_t>(channels, 1)} * bytes_per_sample;
    const std::uint64_t limit = std::uint64_t{0xFFFFFFFF} - riff_size_over_data;
    // Rounds down to a whole frame. With 2 channels a frame is 8 bytes, and 4294967259 becomes
    // 4294967256, so the cut never falls between the left and right sample.
    return limit - limit % frame;
}

// Takes ownership of fd. The byte limit is kept as a count of samples, rounded down: a limit of 10
// bytes admits 2 samples. A limit of 0 selects max_data_bytes.
WavWriter::WavWriter(int fd, std::filesystem::path path, std::uint32_t sample_rate, std::uint16_t channels,
                     const Clock& clock, std::uint64_t data_limit_bytes)
    : fd_(fd),
      path_(std::move(path)),
      clock_(&clock),
      last_header_update_(clock.steady_now()),
      max_samples_((data_limit_bytes != 0 ? data_limit_bytes : max_data_bytes(channels)) / bytes_per_sample),
      sample_rate_(sample_rate),
      channels_(channels) {
    buffer_.reserve(buffer_capacity);
}

// Leaves -1 in the source, so its destructor neither finalises nor closes the descriptor that now
// belongs to this writer. The unwritten bytes move along with it.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      clock_(other.clock_),
      buffer_(std::move(other.buffer_)),
      last_header_update_(other.last_header_update_),
      data_size_offset_(other.data_size_offset_),
      riff_size_offset_(other.riff_size_offset_),
      samples_written_(other.samples_written_),
      max_samples_(other.max_samples_),
      limit_reported_(other.limit_reported_),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_) {}

std::expected<WavWriter, std::error_code> WavWriter::create(const std::filesystem::path& path,
                                                            std::uint32_t sample_rate, std::uint16_t channels,
                                                            const Clock& clock, std::uint64_t data_limit_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(last_error());
    WavWriter writer(fd, path, sample_rate, channels, clock, data_limit_bytes);
    // On failure the descriptor is taken out of the writer before closing; otherwise its
    // destructor would try to finalise the file and close the same descriptor again.
    if (auto written = writer.write_header(); !written) {
        // A file without a whole header is of no use to any reader.
        ::close(std::exchange(writer.fd_, -1));
        ::unlink(path.c_str());
        return std::unexpected(written.error());
    }
    logging::log_info(log_target, "Created WAV file at {}: {}Hz, {} channels, {}-bit float", debug_path(path),
                      sample_rate, channels, bits_per_sample);
    return writer;
}

WavWriter::~WavWriter() {
    if (fd_ < 0)
        return;
    // A destructor cannot return an error, so here it only reaches the log. A caller that has to
    // know whether the file is complete must call finalize before the writer goes away.
    if (auto finalized = finalize(); !finalized)
        logging::log_error(log_target, "Failed to finalize WAV file on drop: {}", os_error_text(finalized.error()));
    (void)flush();
    ::close(fd_);
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated.
std::expected<void, std::error_code> WavWriter::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            const auto error = last_error();
            // Drops just the part that reached the file. The rest stays at the front of the
            // buffer, so a later flush continues there without writing bytes twice.
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
    return {};
}

// Flushes first when the new bytes would not fit. Samples are 4 bytes, so 2048 of them fill the
// buffer exactly and the next one triggers the write. If that flush fails, the new bytes are not
// added.
std::expected<void, std::error_code> WavWriter::put(const void* bytes, std::size_t size) {
    if (buffer_.size() + size > buffer_capacity)
        if (auto flushed = flush(); !flushed)
            return flushed;
    const auto* first = static_cast<const unsigned char*>(bytes);
    buffer_.insert(buffer_.end(), first, first + size);
    return {};
}

// Gives the descriptor's offset, which knows nothing of buffered bytes; write_header therefore
// flushes before asking.
std::expected<std::uint64_t, std::error_code> WavWriter::position() {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(at);
}

// pwrite leaves the descriptor's offset alone, so after a size is patched near the start, the next
// flush still appends at the end of the data.
std::expected<void, std::error_code> WavWriter::write_u32_at(std::uint64_t offset, std::uint32_t value) {
    const auto bytes = little_endian(value);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

// Builds the header in order and stops at the first error. The offsets of the size fields are read
// from the file after a flush, not assumed: on a newly truncated file they come out as 4 and 40.
std::expected<void, std::error_code> WavWriter::write_header() {
    auto put_u16 = [&](std::uint16_t value) {
        const auto bytes = little_endian(value);
        return put(bytes.data(), bytes.size());
    };
    auto put_u32 = [&](std::uint32_t value) {
        const auto bytes = little_endian(value);
        return put(bytes.data(), bytes.size());
    };
    auto put_text = [&](std::string_view text) { return put(text.data(), text.size()); };

    // For 48000 Hz and 2 channels this gives 384000 bytes per second and 8 bytes per frame.
    const auto byte_rate = static_cast<std::uint32_t>(sample_rate_ * std::uint32_t{channels_} * bytes_per_sample);
    const auto block_align = static_cast<std::uint16_t>(channels_ * bytes_per_sample);

    std::expected<void, std::error_code> result = put_text("RIFF");
    result = result.and_then([&] { return flush(); });
    if (!result)
        return result;
    auto riff_at = position();
    if (!riff_at)
        return std::unexpected(riff_at.error());
    riff_size_offset_ = *riff_at;

    // 16 is the length of the format fields that follow it, from the format code 3 to the bits per
    // sample.
    result = put_u32(size_placeholder)
                 .and_then([&] { return put_text("WAVE"); })
                 .and_then([&] { return put_text("fmt "); })
                 .and_then([&] { return put_u32(16); })
                 .and_then([&] { return put_u16(3); })
                 .and_then([&] { return put_u16(channels_); })
                 .and_then([&] { return put_u32(sample_rate_); })
                 .and_then([&] { return put_u32(byte_rate); })
                 .and_then([&] { return put_u16(block_align); })
                 .and_then([&] { return put_u16(bits_per_sample); })
                 .and_then([&] { return put_text("data"); })
                 .and_then([&] { return flush(); });
    if (!result)
        return result;
    auto data_at = position();
    if (!data_at)
        return std::unexpected(data_at.error());
    data_size_offset_ = *data_at;

    // Flushing here makes a write error show up while create can still remove the file.
    return put_u32(size_placeholder).and_then([&] { return flush(); });
}

std::size_t WavWriter::admit(std::size_t count) {
    // The comparison comes first because the subtraction is unsigned and would wrap if the count
    // were past the limit. With a limit of 4, 3 samples written and 3 offered, the room is 1 and
    // two samples are dropped.
    const std::uint64_t room = max_samples_ > samples_written_ ? max_samples_ - samples_written_ : 0;
    if (count <= room)
        return count;
    if (!limit_reported_) {
        limit_reported_ = true;
        logging::log_warn(log_target,
                          "WAV file {} reached the largest size the format can describe; later samples are dropped",
                          debug_path(path_));
    }
    return static_cast<std::size_t>(room);
}

// Shared path of the three sample formats; convert maps one input value to a float. Dropped
// samples are not an error, so a full file still reports success.
template <class T, class Convert>
std::expected<void, std::error_code> WavWriter::write_converted(std::span<const T> samples, Convert convert) {
    const std::size_t count = admit(samples.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto bytes = float_bytes(convert(samples[i]));
        if (auto written = put(bytes.data(), bytes.size()); !written)
            return written;
    }
    return after_chunk(count);
}

std::expected<void, std::error_code> WavWriter::after_chunk(std::size_t count) {
    samples_written_ += count;
    // Time is looked at only when a chunk arrives, so a silent source causes no refresh.
    // last_header_update_ moves on only after success, which means a failed refresh is tried again
    // with the next chunk.
    const auto now = clock_->steady_now();
    if (now - last_header_update_ >= std::chrono::seconds(1)) {
        if (auto updated = update_header(); !updated)
            return updated;
        last_header_update_ = now;
    }
    return {};
}

std::expected<void, std::error_code> WavWriter::write_samples_f32(std::span<const float> samples) {
    return write_converted(samples, [](float value) { return value; });
}

std::expected<void, std::error_code> WavWriter::write_samples_i16(std::span<const std::int16_t> samples) {
    // 32767 becomes 1.0 and 0 stays 0, while -32768 lands just below -1.0.
    return write_converted(samples, [](std::int16_t value) { return static_cast<float>(value) / 32767.0f; });
}

std::expected<void, std::error_code> WavWriter::write_samples_u16(std::span<const std::uint16_t> samples) {
    // 0 becomes -1.0 and 65535 becomes 1.0, with the middle of the range close to 0.
    return write_converted(samples,
                           [](std::uint16_t value) { return static_cast<float>(value) / 65535.0f * 2.0f - 1.0f; });
}

float WavWriter::duration_seconds() const noexcept {
    // 96000 samples in 2 channels at 48000 Hz make 1 second, since samples are counted per channel
    // and not per frame.
    return static_cast<float>(samples_written_) / (static_cast<float>(channels_) * static_cast<float>(sample_rate_));
}

std::expected<void, std::error_code> WavWriter::update_header() {
    // The data has to go out before the sizes: if this flush fails, the header keeps its earlier
    // sizes, which still describe bytes already in the file.
    if (auto flushed = flush(); !flushed)
        return flushed;
    // Under the default limit neither this product nor the sum with 36 exceeds 32 bits, because
    // admit stopped the count in time. Two samples give a data size of 8 and a RIFF size of 44.
    const auto data_size = static_cast<std::uint32_t>(samples_written_ * bytes_per_sample);
    if (auto written = write_u32_at(riff_size_offset_, data_size + static_cast<std::uint32_t>(riff_size_over_data));
        !written)
        return written;
    if (auto written = write_u32_at(data_size_offset_, data_size); !written)
        return written;
    logging::log_debug(log_target, "Updated WAV headers: {} samples written ({:.2f} seconds)", samples_written_,
                       duration_seconds());
    return {};
}

std::expected<void, std::error_code> WavWriter::finalize() {
    if (auto updated = update_header(); !updated)
        return updated;
    if (auto flushed = flush(); !flushed)
        return flushed;
    logging::log_info(log_target, "Finalized WAV file {}: {} samples, {:.2f} seconds", debug_path(path_),
                      samples_written_, duration_seconds());
    return {};
}

}  // namespace tovra::recorder

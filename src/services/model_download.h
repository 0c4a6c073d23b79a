#pragma once
// Model files: streaming one file from the network into the models folder
// with progress events, and the check whether a file on disk looks
// complete.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "support/json/record.h"

namespace tovra::services {

struct DownloadProgress {
    std::uint32_t progress = 0;  // whole percent; 0 when no length was announced
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;  // the announced length, 0 when none

    bool operator==(const DownloadProgress&) const = default;
};

struct ModelFileCheck {
    bool exists = false;
    std::uint64_t sizeBytes = 0;
    bool isValid = false;

    bool operator==(const ModelFileCheck&) const = default;
};

// Delivers one progress event to the user interface. Called only with
// valid event names; a failure to deliver is the emitter's to swallow.
using ProgressEmitter = std::function<void(std::string_view event_name, const DownloadProgress& payload)>;

// Letters, digits, '-', '/', ':' and '_', at least one character.
bool is_valid_event_name(std::string_view name);

// Decides which chunks are announced: with a known length, once per whole
// percent and after every chunk at 100; without one, after every chunk.
class ProgressCounter {
public:
    explicit ProgressCounter(std::uint64_t total_bytes) : total_(total_bytes) {}
    std::optional<DownloadProgress> add_chunk(std::uint64_t bytes);
    std::uint64_t downloaded() const { return downloaded_; }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_;
    std::uint64_t downloaded_ = 0;
    std::uint32_t last_ = 0;
};

// The address without user name, password, query or fragment, for logs.
std::string redacted_url(std::string_view url);

// Only https, or plain http to this machine (literal loopback addresses
// and localhost), may be fetched; redirects are held to the same rule.
bool is_allowed_download_url(std::string_view url);

struct DownloadOptions {
    std::filesystem::path models_dir{};  // the file must lie below it
    std::chrono::seconds connect_timeout{30};
    // The download fails when fewer than `low_speed_limit` bytes a second
    // arrive for `low_speed_time`, while waiting for the response as well
    // as within the body: a trickle holds a download as long as silence.
    long low_speed_limit = 1024;
    std::chrono::seconds low_speed_time{60};
    int max_redirects = 10;
    // A stop request ends the download with `download_cancelled`.
    std::stop_token stop{};
};

inline constexpr std::string_view download_cancelled = "Download cancelled";

inline constexpr std::string_view models_folder_name = "models";

// The application's models folder: "models" in the application data folder.
std::expected<std::filesystem::path, std::string> models_dir();

// The partial file a download of `file_name` writes beside it:
// ".<file name>.part", the same for every attempt.
std::string partial_file_name(std::string_view file_name);

// The message that refuses a second download to a destination.
std::string another_download_text(std::string_view file_path);

// The commands. The body goes to the destination's partial file, which is
// renamed into place only once the whole announced length has arrived; a
// failed or cancelled download leaves nothing behind. The partial file is
// locked while the download runs, and a second download to the same
// destination is refused with `another_download_text`. An empty
// `models_dir` stands for the application's models folder.
std::expected<void, std::string> download_model_file(const std::string& url, const std::string& file_path,
                                                     const std::string& event_id, const ProgressEmitter& emit,
                                                     const DownloadOptions& options);
// Answers only for paths below the models folder, reached through no
// symbolic link (a link counts as no file); any other path is refused with
// "Model file must be inside the models folder: {}".
std::expected<ModelFileCheck, std::string> check_local_model_file(const std::string& file_path,
                                                                  std::optional<std::uint64_t> expected_size_bytes);
std::expected<ModelFileCheck, std::string> check_local_model_file(const std::string& file_path,
                                                                  std::optional<std::uint64_t> expected_size_bytes,
                                                                  const std::filesystem::path& models);

}  // namespace tovra::services

namespace tovra::json {

template <>
struct RecordTraits<services::DownloadProgress> {
    using T = services::DownloadProgress;
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::tuple{
        field("progress", &T::progress),
        field("downloaded_bytes", &T::downloaded_bytes),
        field("total_bytes", &T::total_bytes),
    };
};

template <>
struct RecordTraits<services::ModelFileCheck> {
    using T = services::ModelFileCheck;
    static constexpr std::string_view name = "ModelFileCheck";
    static constexpr auto fields = std::tuple{
        field("exists", &T::exists),
        field("sizeBytes", &T::sizeBytes),
        field("isValid", &T::isValid),
    };
};

}  // namespace tovra::json

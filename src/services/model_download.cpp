/*
 * Downloads a model file with libcurl into the models folder, and checks a model file already
 * there. download_model_file settles the destination folder, then the address, then claims a
 * locked partial file, and hands these to a Transfer, whose static callbacks libcurl calls while
 * curl_easy_perform blocks. Redirects are followed by a loop here, so each new address passes the
 * same test as the first. The body goes to the partial file, which is forced to the disk and
 * renamed over the target at the end; on a failed or cancelled download the Transfer's destructor
 * removes it.
 */
#include "services/model_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <format>
#include <memory>
#include <mutex>
#include <vector>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/logging/logging.h"
#include "support/os_error.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tovra_lib::command";

// The reason phrase the HTTP standards give each status code.
std::string_view reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // The caller prints the number before this phrase, so an unlisted code can still be told
        // from the message.
        default: return "<unknown status code>";
    }
}

// With call_once, downloads that start at the same moment on several threads share one
// initialisation, and the later ones wait until it is done.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Handles from libcurl must be released by its own cleanup functions, not by delete; unique_ptr
// calls the deleter only when it holds a handle.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Null means the text is no address libcurl accepts. With flags 0 a missing scheme is not guessed
// and a scheme libcurl does not support is refused, so "host/file" fails here. A NUL is refused
// because c_str() would end there and only the part before it would be checked.
UrlHandle parse_url(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle || url.find('\0') != std::string_view::npos) return nullptr;
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return nullptr;
    return handle;
}

// Gives an empty text for a part the address does not have. The value is libcurl's allocation, so
// it is copied before curl_free releases it.
std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// Judges the text alone and looks up no name: "localhost" and literal loopback addresses pass,
// while another name fails even if it would resolve to this machine. The host is taken by value so
// that it can be folded to lower case in place.
bool is_loopback_host(std::string host) {
    for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    if (host == "localhost") return true;
    // libcurl gives an IPv6 host in brackets, which inet_pton does not accept: "[::1]" is cut to
    // "::1" before it is parsed.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The destination split into the folders below the models folder and the
// file name; none when it does not lie below it.
std::optional<std::vector<std::string>> steps_below(const fs::path& models, const std::string& file_path) {
    // Relative paths have no fixed meaning here, and a NUL would cut the path short in the system
    // calls.
    if (file_path.empty() || file_path.front() != '/' || file_path.find('\0') != std::string::npos) return std::nullopt;
    // Works on the text only, without touching the disk. With models at /d/models,
    // "/d/models/a/b.bin" gives the steps "a" and "b.bin"; "/d/models/../x" normalises to /d/x,
    // which is "../x" relative to models and is refused at its first step. Links on the disk are
    // left to open_destination_folder.
    const fs::path target = fs::path(file_path).lexically_normal();
    const fs::path relative = target.lexically_relative(models.lexically_normal());
    std::vector<std::string> steps;
    for (const auto& step : relative) {
        const std::string text = step.string();
        // An empty step comes from a trailing slash, "." from the models folder itself and ".."
        // from a path outside it; none of them names a file below it.
        if (text.empty() || text == "." || text == "..") return std::nullopt;
        steps.push_back(text);
    }
    if (steps.empty() || !target.has_filename()) return std::nullopt;
    return steps;
}

// Opens (and with `create`, first creates) the folders below the models
// folder one by one, never following a symbolic link, and gives the folder
// the file is in.
std::expected<UniqueFd, int> open_destination_folder(const fs::path& models, const std::vector<std::string>& steps,
                                                     bool create = true) {
    if (create)
        if (auto created = create_dir_all(models); !created) return std::unexpected(created.error());
    UniqueFd folder(::open(models.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errno);
    // The last step is the file name, so the loop stops before it; with a single step the models
    // folder itself is the result. Going folder by folder matters because O_NOFOLLOW checks only
    // the last name of a path.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        // EEXIST is no failure: the folder may be there from before or have just been made by
        // another download. If something other than a folder bears the name, the openat below
        // refuses it.
        if (create && ::mkdirat(folder.get(), steps[i].c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(errno);
        UniqueFd next(::openat(folder.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        folder = std::move(next);
    }
    return folder;
}

// The one partial file of a destination, ".<name>.part" beside it, held
// under an exclusive lock for the whole download: a retry reuses the name,
// and a second download to the same destination is refused while the
// first one runs.
struct PartialFile {
    UniqueFd fd;
    // Relative to the destination folder. Empty means there is nothing left to remove.
    std::string name;
};

std::expected<PartialFile, std::string> claim_partial_file(int folder, const std::string& file_name,
                                                           const std::string& shown_path) {
    std::string name = partial_file_name(file_name);
    // Each turn opens the name, locks what it opened, then checks that the name still leads to
    // that file. If not, the lock is on a file nobody can find any more and would keep no other
    // download out, so it starts again, up to eight times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Opened without O_TRUNC on purpose: at this point another download may be writing the
        // file, and emptying it is left to begin_body, which runs under the lock.
        UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return std::unexpected(std::format("Failed to create file: {}", last_os_error_text()));
        // LOCK_NB makes a busy destination fail at once instead of waiting for the other download
        // to end. The lock belongs to the open descriptor, so it lasts as long as the PartialFile
        // keeps it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return std::unexpected(another_download_text(shown_path));
            return std::unexpected(std::format("Failed to create file: {}", last_os_error_text()));
        }
        // The holder before us may have removed the name meanwhile; only the
        // file that still bears it counts.
        struct stat held {}, named {};
        // Device and inode number together identify a file; equal pairs mean that the locked file
        // and the named one are the same.
        if (::fstat(fd.get(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return PartialFile{std::move(fd), std::move(name)};
    }
    return std::unexpected(std::format("Failed to create file: {} keeps changing", name));
}

// One download in progress: the response as it arrives, and the partial
// file the body goes to.
class Transfer {
public:
    // The folder descriptor and the emitter are borrowed, not copied, so both must outlive the
    // Transfer. The partial file, and with it the lock, is taken over.
    Transfer(int folder, PartialFile partial, std::string file_name, std::string event_id, const ProgressEmitter& emit,
             std::stop_token stop)
        : folder_(folder), partial_(std::move(partial)), file_name_(std::move(file_name)),
          event_id_(std::move(event_id)), emit_(emit),
          // An event the shell would refuse is not sent; the download goes on.
          announce_(is_valid_event_name(event_id_)), stop_(std::move(stop)) {}

    // A download that did not finish leaves no partial file behind.
    ~Transfer() {
        // Runs before the members are destroyed, so the lock is still held while the name is
        // removed and a waiting retry cannot have its own file deleted here. After a successful
        // finish() the name is empty and nothing is removed.
        if (!partial_.name.empty()) ::unlinkat(folder_, partial_.name.c_str(), 0);
    }

    // libcurl takes a return value other than the number of bytes it passed as a failure and ends
    // the transfer with CURLE_WRITE_ERROR; 0 is that signal here.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->take(data, size * count) ? size * count : 0;
    }

    // Called by the transfer at least once a second, also while nothing
    // arrives: ends it once a stop was requested.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero result makes libcurl abort. The flag is kept so that the caller can report a
        // cancellation and not the transfer error that follows from it.
        Transfer& transfer = *static_cast<Transfer*>(self);
        transfer.cancelled_ = transfer.stop_.stop_requested();
        return transfer.cancelled_ ? 1 : 0;
    }

    // Must come before the transfer runs: status() and begin_body() ask this handle about the
    // response.
    void attach(CURL* easy) { easy_ = easy; }
    // Starts over for the next address of a redirect.
    void restart() {
        // An empty counter_ is the mark that no body has begun, so clearing it makes the next
        // response's first piece go through begin_body again.
        counter_.reset();
        failure_.reset();
    }

    const std::optional<std::string>& failure() const { return failure_; }
    bool cancelled() const { return cancelled_; }

    // After the whole body arrived: the announced length is checked, the
    // file forced to the disk and renamed over the target.
    std::expected<void, std::string> finish() {
        // A response with an empty body never calls on_body, so the file is started here. Without
        // this, bytes left by an earlier download would be renamed into place as the model.
        if (!counter_ && !begin_body()) return std::unexpected(*failure_);
        // A total of 0 means no length was announced, and then there is nothing to compare. With
        // 1000 bytes announced and 990 received the download fails and the target stays as it was.
        if (counter_->total() > 0 && counter_->downloaded() != counter_->total())
            return std::unexpected(std::format("Error while reading chunk: received {} of {} announced bytes",
                                               counter_->downloaded(), counter_->total()));
        // The order matters: the data is forced to the disk before the rename, so that after a
        // crash the target name does not lead to a file whose content was never written.
        if (::fsync(partial_.fd.get()) != 0)
            return std::unexpected(std::format("Failed to flush file: {}", last_os_error_text()));
        if (::renameat(folder_, partial_.name.c_str(), folder_, file_name_.c_str()) != 0)
            return std::unexpected(std::format("Failed to move file into place: {}", last_os_error_text()));
        // The name now belongs to the finished model. Cleared, it keeps the destructor from trying
        // to unlink it.
        partial_.name.clear();
        ::fsync(folder_);
        return {};
    }

private:
    long status() const {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The body of the final response starts the file afresh: whatever an
    // earlier, killed download left in it goes.
    bool begin_body() {
        // libcurl gives -1 when the response announces no length; both that and 0 become a total
        // of 0, which ProgressCounter treats as unknown.
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const std::uint64_t total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        // Truncating does not move the write position. Without the lseek, a position past the
        // start would leave a gap of zeros at the front of the file.
        if (::ftruncate(partial_.fd.get(), 0) != 0 || ::lseek(partial_.fd.get(), 0, SEEK_SET) != 0) {
            failure_ = std::format("Failed to create file: {}", last_os_error_text());
            return false;
        }
        counter_.emplace(total);
        written_back_ = 0;
        return true;
    }

    // Called for each piece of a response body. The result only says whether to go on; where the
    // disk is the cause, failure_ holds the message, and where the status is the cause, it stays
    // empty and the caller reads the status itself.
    bool take(const char* data, std::size_t size) {
        const long code = status();
        // Bodies of redirects and of failed requests are not kept; a failed
        // request stops here and is reported by its status.
        if (code >= 300 && code < 400) return true;
        // The redirect case before this one returns true, so its body is read to the end and
        // dropped and the transfer counts as successful; here the rest of an error page is not
        // fetched.
        if (code < 200 || code >= 300) return false;
        // Done at the first piece rather than before the request, because only then are the final
        // status and the announced length known.
        if (!counter_ && !begin_body()) return false;
        if (auto written = write_whole_fd(partial_.fd.get(), std::string_view(data, size)); !written) {
            failure_ = std::format("Failed to write to file: {}", os_error_text(written.error()));
            return false;
        }
        // add_chunk runs before announce_ is looked at, so the byte count finish() checks is right
        // even when no events are sent. It gives nothing while the whole percent has not moved,
        // which keeps the events few.
        if (auto progress = counter_->add_chunk(size); progress && announce_) {
            // This runs inside a callback from libcurl, which is C code, so an exception must not
            // leave it.
            try {
                emit_(event_id_, *progress);
            } catch (...) {
                // A failed emission does not stop the download.
            }
        }
        start_writeback();
        return true;
    }

    // The disk writes the file while the rest still arrives, so the final
    // fsync has little left to do instead of holding a large model's
    // download at 100 % while the whole file goes to the disk.
    void start_writeback() {
#if defined(__linux__)
        // 8 MiB, so with full 256 KiB pieces the disk is prompted about once every 32 pieces.
        constexpr std::uint64_t step = 8u << 20;
        // Only the range since the last prompt is passed on: with 8 MiB handed over and 16 MiB
        // received, it is the second 8 MiB. The call starts the writing without waiting for it and
        // gives no guarantee that the data is stored; that is left to the fsync in finish().
        const std::uint64_t written = counter_->downloaded();
        if (written - written_back_ < step) return;
        ::sync_file_range(partial_.fd.get(), static_cast<off_t>(written_back_),
                          static_cast<off_t>(written - written_back_), SYNC_FILE_RANGE_WRITE);
        written_back_ = written;
#endif
    }

    CURL* easy_ = nullptr;
    int folder_;
    PartialFile partial_;  // its name is cleared once it is the target
    std::string file_name_;
    std::string event_id_;
    const ProgressEmitter& emit_;
    bool announce_;
    std::optional<ProgressCounter> counter_;  // set once the final response's body begins
    std::optional<std::string> failure_;
    std::stop_token stop_;
    bool cancelled_ = false;
    std::uint64_t written_back_ = 0;  // bytes of the body handed to the disk's writeback
};

// libcurl fills the buffer with a detailed message for some failures only; otherwise the general
// text for the code is used. The buffer must be emptied before each transfer, or an older message
// would be shown.
std::string curl_error_text(CURLcode code, const char* buffer) {
    return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace

// "model.bin" gives ".model.bin.part". The name depends on the file name alone, which is how two
// downloads to one destination meet at the same lock.
std::string partial_file_name(std::string_view file_name) { return std::format(".{}.part", file_name); }

std::string another_download_text(std::string_view file_path) {
    return std::format("Failed to create file: another download is writing {}", file_path);
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        // The ranges are written out so that the locale has no say and bytes above ASCII are
        // refused.
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

std::optional<DownloadProgress> ProgressCounter::add_chunk(std::uint64_t bytes) {
    downloaded_ += bytes;
    // Without a known total there is no percentage; each piece is reported with the bytes so far,
    // and the total of 0 tells the receiver so.
    if (total_ == 0) return DownloadProgress{0, downloaded_, 0};
    // Fractions are cut off, not rounded: 57 of 1000 bytes are 5.7 and count as 5. More bytes than
    // announced give over 100, and the upper bound keeps the cast in range, since converting a
    // larger double to a 32-bit integer is undefined.
    const double percent = static_cast<double>(downloaded_) / static_cast<double>(total_) * 100.0;
    const std::uint32_t progress = !(percent > 0) ? 0 : percent >= 4294967295.0 ? 4294967295u
                                                                                : static_cast<std::uint32_t>(percent);
    // If 5 was reported last, 57 of 1000 bytes give 5 again and nothing is sent, while 65 give 6
    // and are reported. 100 is exempt, so the piece that completes the file is reported even if
    // 100 was sent before.
    if (progress != 100 && progress <= last_) return std::nullopt;
    last_ = progress;
    return DownloadProgress{progress, downloaded_, total_};
}

std::string redacted_url(std::string_view url) {
    if (UrlHandle handle = parse_url(url)) {
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                               CURLUPART_FRAGMENT})
            curl_url_set(handle.get(), part, nullptr, 0);
        if (std::string text = url_part(handle.get(), CURLUPART_URL); !text.empty()) return text;
    }
    // Not an address curl reads: keep what cannot hold secrets.
    std::string_view kept = url.substr(0, url.find_first_of("?#"));
    std::string text(kept);
    if (const auto scheme_end = text.find("://"); scheme_end != std::string::npos) {
        const auto authority = scheme_end + 3;
        const auto authority_end = std::min(text.find('/', authority), text.size());
        if (const auto at = text.rfind('@', authority_end); at != std::string::npos && at >= authority)
            text.erase(authority, at + 1 - authority);
    } else if (const auto at = text.find('@'); at != std::string::npos) {
        // With no scheme, everything up to the first '@' is taken for a login: "u:p@h/f" becomes
        // "h/f".
        text.erase(0, at + 1);
    }
    return text;
}

// Plain http is allowed only to this machine, where the request does not cross a network. Used for
// the address the caller gives and for each redirect target.
bool is_allowed_download_url(std::string_view url) {
    UrlHandle handle = parse_url(url);
    if (!handle) return false;
    const std::string scheme = url_part(handle.get(), CURLUPART_SCHEME);
    if (scheme == "https") return true;
    return scheme == "http" && is_loopback_host(url_part(handle.get(), CURLUPART_HOST));
}

std::expected<fs::path, std::string> models_dir() {
    auto data_dir = app_data_dir();
    if (!data_dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", data_dir.error()));
    return *data_dir / models_folder_name;
}

std::expected<void, std::string> download_model_file(const std::string& url, const std::string& file_path,
                                                     const std::string& event_id, const ProgressEmitter& emit,
                                                     const DownloadOptions& options) {
    logging::log_info(log_target, "[Downloader] Starting download from {} to {}", redacted_url(url), file_path);

    // An empty models_dir in the options means the application's own models folder.
    fs::path models = options.models_dir;
    if (models.empty()) {
        auto found = models_dir();
        if (!found) return std::unexpected(found.error());
        models = std::move(*found);
    }
    const auto steps = steps_below(models, file_path);
    if (!steps) return std::unexpected(std::format("Destination must be inside the models folder: {}", file_path));
    // The descriptor stays open to the end: the partial file, the rename and the removal all work
    // relative to it, so a folder renamed in the meantime does not split the download over two
    // places.
    auto folder = open_destination_folder(models, *steps);
    if (!folder) return std::unexpected(std::format("Failed to create directories: {}", os_error_text(folder.error())));

    // Tested apart from the permission check only to give text that is no address its own message;
    // is_allowed_download_url would refuse it too.
    if (!parse_url(url)) return std::unexpected(std::string("Network request failed: invalid URL"));
    if (!is_allowed_download_url(url))
        return std::unexpected(std::format("Network request failed: only https, or http to this machine, may be "
                                           "downloaded: {}",
                                           redacted_url(url)));

    ensure_curl_initialised();
    EasyHandle easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("Network request failed: cannot create a transfer"));
    // Claimed before any request goes out, so a second download to the same destination fails
    // without using the network.
    auto partial = claim_partial_file(folder->get(), steps->back(), file_path);
    if (!partial) return std::unexpected(partial.error());
    // Declared after the folder and the transfer handle, so it is destroyed before them and its
    // destructor can still unlink through the open folder.
    Transfer transfer(folder->get(), std::move(*partial), steps->back(), event_id, emit, options.stop);
    transfer.attach(easy.get());
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, each address checked
    // Requests to this machine go there directly even if the environment sets a proxy.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // curl_easy_setopt takes its value as a variadic argument and cannot convert it, so numeric
    // options must be passed as long.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    // Despite its name, 0 turns the progress callback on; without it a requested stop would go
    // unnoticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // Larger pieces than libcurl's 16 KiB default: fewer calls and writes.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    std::string address = url;
    // One request per turn. With max_redirects = 5, redirects reaches 5 on the sixth request, and
    // a further redirect from there is refused, so exactly five are followed.
    for (int redirects = 0;; ++redirects) {
        transfer.restart();
        error_buffer[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        const CURLcode result = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

        // Checked from the most specific cause to the least: a stop and a failed disk write both
        // reach libcurl as an aborted transfer, and its own error text would hide the reason.
        if (transfer.cancelled()) return std::unexpected(std::string(download_cancelled));
        if (transfer.failure()) return std::unexpected(*transfer.failure());
        // Once the request went out, a timeout is the low-speed limit's.
        curl_off_t sending = 0;
        // A failed connect times out with the same code; a pretransfer time above 0 shows that the
        // connection was up, so the low-speed limit ended it. Without a status no response had
        // begun, which decides between the two messages below.
        if (result == CURLE_OPERATION_TIMEDOUT &&
            curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &sending) == CURLE_OK && sending > 0) {
            const std::string slow = std::format("less than {} bytes a second arrived for {}", options.low_speed_limit,
                                                 options.low_speed_time);
            return std::unexpected(status == 0 ? std::format("Network request failed: {}", slow)
                                               : std::format("Error while reading chunk: {}", slow));
        }
        // No status means that no HTTP response arrived at all, as with a failed name lookup,
        // connection or TLS handshake.
        if (status == 0)
            return std::unexpected(std::format("Network request failed: {}", curl_error_text(result, error_buffer)));
        // For a 404 take() refuses the body, and libcurl reports that as a write error. It is let
        // through here so that the status message below is given instead.
        const bool aborted_on_status = result == CURLE_WRITE_ERROR && (status < 200 || status >= 300);
        if (result != CURLE_OK && !aborted_on_status)
            return std::unexpected(std::format("Error while reading chunk: {}", curl_error_text(result, error_buffer)));

        char* location = nullptr;
        // With automatic following off, libcurl still works out the absolute address it would go
        // to. A 3xx response without one, such as 304, falls through and is reported by its
        // status.
        if (status >= 300 && status < 400 && curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr) {
            if (redirects >= options.max_redirects)
                return std::unexpected(std::string("Network request failed: too many redirects"));
            if (!is_allowed_download_url(location))
                return std::unexpected(std::format("Network request failed: redirect to a disallowed address: {}",
                                                   redacted_url(location)));
            // Copied because the text belongs to the handle and may be gone once the next transfer
            // starts.
            address = location;
            continue;
        }
        if (status < 200 || status >= 300)
            return std::unexpected(std::format("Download failed with status: {} {}", status, reason_phrase(status)));
        // Reached only for a 2xx response read without an error, so nothing else can replace a
        // model already at the destination.
        if (auto finished = transfer.finish(); !finished) return std::unexpected(finished.error());
        break;
    }
    logging::log_info(log_target, "[Downloader] Download completed successfully for {}", file_path);
    return {};
}

std::expected<ModelFileCheck, std::string> check_local_model_file(const std::string& file_path,
                                                                  std::optional<std::uint64_t> expected_size_bytes) {
    auto models = models_dir();
    if (!models) return std::unexpected(models.error());
    return check_local_model_file(file_path, expected_size_bytes, *models);
}

std::expected<ModelFileCheck, std::string> check_local_model_file(const std::string& file_path,
                                                                  std::optional<std::uint64_t> expected_size_bytes,
                                                                  const fs::path& models) {
    // Only below the models folder and through no symbolic link, like the
    // downloads: elsewhere the answer would tell whether any file exists
    // and how large it is.
    const auto steps = steps_below(models, file_path);
    if (!steps) return std::unexpected(std::format("Model file must be inside the models folder: {}", file_path));
    // With create off, a missing folder is an error and nothing is made on the disk. That error, a
    // missing file and a link in its place all give the same answer: not there, size 0, not valid.
    const auto folder = open_destination_folder(models, *steps, false);
    struct stat status {};
    const auto read_status = [&] {
        return ::fstatat(folder->get(), steps->back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISLNK(status.st_mode);
    };
    if (!folder || !read_status()) return ModelFileCheck{false, 0, false};
    if (!read_status())
        return std::unexpected(std::format("Failed to read file metadata: {}", last_os_error_text()));
    // With an expected size, nine tenths are enough: for 1000 bytes the limit is 1000 * 9 / 10 =
    // 900, so 900 passes and 899 does not. An expected size of 0 accepts any file. With none
    // given, the file must be larger than 1,000,000 bytes. The content is not looked at.
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Wide enough that nine tenths of any 64-bit size cannot overflow.
    const bool valid = expected_size_bytes ? u128{size} >= u128{*expected_size_bytes} * 9 / 10 : size > 1'000'000;
    return ModelFileCheck{true, size, valid};
}

}  // namespace tovra::services

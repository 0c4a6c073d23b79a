/*
 * Runs an HTTPS server on the loopback interface that answers for the hosts of the given files, so
 * that a client can use their real URLs. ModelHub::open makes certificates for those hosts, moves
 * the calling thread into new network and mount namespaces, binds its own hosts file and
 * certificate bundle over the system's, and then starts the server. Processes started afterwards
 * inherit the namespaces, so the hub has to be opened before them. The server's threads and the
 * owner share the request log and the closing flag under one mutex.
 */
#include "e2e/model_hub.h"

#include <httplib.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <format>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;

// The run's own ca.pem is bound over this path, so programs that read the bundle inside the
// namespace accept the hub's certificate.
constexpr std::string_view ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

std::string os_error(std::string_view what) { return std::format("{}: {}", what, std::strerror(errno)); }

std::expected<void, std::string> loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("socket"));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that setting IFF_UP keeps the others.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // close() may change errno, and os_error reads it afterwards, so the value is carried across.
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!ok) return std::unexpected(os_error("bringing up the loopback interface"));
    return {};
}

// Mounts of this namespace must not reach the one it was copied from.
// Making the root private fails inside a chroot, whose mounts the build
// environment has made private already: then none may be shared.
std::expected<void, std::string> keep_mounts_private() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return {};
    // A shared mount has a "shared:" field in its mountinfo line. One such mount is enough to
    // refuse, because a bind made beneath it could spread to its peers.
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" shared:") != std::string::npos)
            return std::unexpected(std::format("a mount is shared with another namespace: {}", line));
    return {};
}

std::expected<void, std::string> bind_over(const fs::path& source, std::string_view target) {
    if (::mount(source.c_str(), std::string(target).c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::unexpected(os_error(std::format("binding {} over {}", source.string(), target)));
    return {};
}

std::expected<void, std::string> run(const std::string& command) {
    // The command's output is discarded, so the error can name only the command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        return std::unexpected(std::format("failed: {}", command));
    return {};
}

// A certificate authority made for this run, and a server certificate it
// signed for the hub's host names.
std::expected<void, std::string> make_certificates(const fs::path& folder, const std::set<std::string>& hosts) {
    std::string names;
    // Hosts a and b become "DNS:a,DNS:b", the form subjectAltName takes.
    for (const auto& host : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    const std::string dir = folder.string();
    // With -nodes the private keys are written unencrypted, so neither the signing step nor the
    // server needs a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    if (auto made = run(std::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -subj '/CN=Tovra test CA' "
                                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
                                    ec, dir, dir));
        !made)
        return made;
    // Needs the authority's files from the step above, and at least one host for the subject name;
    // open turns away an empty set before calling.
    return run(std::format("openssl req -x509 {} -CA {}/ca.pem -CAkey {}/ca.key -keyout {}/server.key "
                           "-out {}/server.pem -subj '/CN={}' -addext subjectAltName={} "
                           "-addext basicConstraints=critical,CA:FALSE",
                           ec, dir, dir, dir, dir, *hosts.begin(), names));
}

struct Address {
    std::string host;
    std::string path;
};

std::expected<Address, std::string> split(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return std::unexpected(std::format("not an https address: {}", url));
    // The search starts after the scheme's 8 characters, so its own slashes are not taken for the
    // path. With a host of 3 characters the slash is at 11: the host is the 3 characters from 8,
    // and the path is everything from 11, slash included.
    const auto slash = url.find('/', scheme.size());
    if (slash == std::string::npos) return std::unexpected(std::format("no path in {}", url));
    return Address{url.substr(scheme.size(), slash - scheme.size()), url.substr(slash)};
}

}  // namespace

// Isolates the caller without a hub: only loopback is left, and the mounts stay as they were.
std::expected<void, std::string> leave_the_network() {
    if (::unshare(CLONE_NEWNET) != 0) return std::unexpected(os_error("unshare"));
    return loopback_up();
}

std::string catalogue_address(const std::vector<std::string>& keys) {
    std::ifstream in(fs::path(TOVRA_TEST_SOURCE_DIR) / "../ui/src/lib/models/download-addresses.json");
    nlohmann::json table = nlohmann::json::parse(in);
    // Goes one level deeper for each key; at() throws if a key is missing. The assignment takes
    // its operand by value, so the child is copied before the parent holding it is replaced.
    for (const auto& key : keys) table = table.at(key);
    return table.get<std::string>();
}

std::expected<std::unique_ptr<ModelHub>, std::string> ModelHub::open(const std::vector<File>& files) {
    // Created first, so that each early return below cleans up through the destructor, which copes
    // with a folder, server or thread that was not set yet.
    std::unique_ptr<ModelHub> hub(new ModelHub());
    std::set<std::string> hosts;
    std::vector<std::pair<std::string, File>> served;
    for (const File& file : files) {
        auto address = split(file.url);
        if (!address) return std::unexpected(address.error());
        hosts.insert(address->host);
        served.emplace_back(address->path, file);
    }
    if (hosts.empty()) return std::unexpected(std::string("no files to serve"));

    char folder[] = "/tmp/tovra-hub-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return std::unexpected(os_error("mkdtemp"));
    hub->folder_ = folder;
    if (auto made = make_certificates(hub->folder_, hosts); !made) return std::unexpected(made.error());
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is bound over /etc/hosts.
    std::ofstream(hub->folder_ / "hosts") << [&] {
        std::string text = "127.0.0.1 localhost\n::1 localhost\n";
        for (const auto& host : hosts) text += std::format("127.0.0.1 {}\n", host);
        return text;
    }();

    // Acts on the calling thread; threads and processes it starts later inherit both namespaces.
    // Needs CAP_SYS_ADMIN.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::unexpected(os_error("unshare"));
    // In this order, each only after the one before it worked.
    if (auto step = keep_mounts_private(); !step) return std::unexpected(step.error());
    if (auto step = loopback_up(); !step) return std::unexpected(step.error());
    if (auto step = bind_over(hub->folder_ / "hosts", "/etc/hosts"); !step) return std::unexpected(step.error());
    if (auto step = bind_over(hub->folder_ / "ca.pem", ca_bundle); !step) return std::unexpected(step.error());
    // No proxy is reachable from here.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);

    hub->server_ = std::make_unique<httplib::SSLServer>((hub->folder_ / "server.pem").c_str(),
                                                        (hub->folder_ / "server.key").c_str());
    if (!hub->server_->is_valid()) return std::unexpected(std::string("the TLS server cannot start"));
    // The hub lives on the heap, so this pointer stays valid when the unique_ptr is handed to the
    // caller.
    ModelHub* self = hub.get();
    for (const auto& [path, file] : served) {
        // The path and file are copied into the handler, because the served list ends with this
        // function while requests come later.
        hub->server_->Get(path, [self, path, file](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard lock(self->mutex_);
                self->requests_.push_back(path);
            }
            // The body stops at the smaller limit, or runs to the full size if neither is set. The
            // response still announces the full size, so the client can tell that a body was cut
            // short.
            const std::uint64_t sent = std::min(file.drop_after.value_or(file.size), file.hold_after.value_or(file.size));
            const bool hold = file.hold_after.has_value();
            // The body of a sparse file: zeros, never held whole. A provider
            // that answers false makes the server close the connection.
            response.set_content_provider(file.size, "application/octet-stream",
                                          [self, sent, hold](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
                                              // Called again with a growing offset until the body
                                              // is complete. For a size of 77704715 held at a
                                              // quarter, sent is 19426178: 74 chunks of 262144
                                              // bytes, one of 27522, and the next call waits here
                                              // until the hub closes.
                                              static const std::string zeros(256 * 1024, '\0');
                                              if (offset >= sent && hold) {
                                                  std::unique_lock lock(self->mutex_);
                                                  self->closing_.wait(lock, [self] { return self->closed_; });
                                              }
                                              if (offset >= sent) return false;
                                              const std::size_t chunk = std::min({length, zeros.size(),
                                                                                  std::size_t(sent - offset)});
                                              return sink.write(zeros.data(), chunk);
                                          });
        });
    }
    // Paths without a handler end up here, so requests() lists refused downloads too.
    hub->server_->set_error_handler([self](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(self->mutex_);
        self->requests_.push_back(request.path);
    });
    // Port 443 is what an https URL without a port means. Binding here, not in the thread, lets
    // open report a failure.
    if (!hub->server_->bind_to_port("127.0.0.1", 443)) return std::unexpected(os_error("binding 127.0.0.1:443"));
    hub->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
    hub->server_->wait_until_ready();
    return hub;
}

ModelHub::~ModelHub() {
    {
        std::lock_guard lock(mutex_);
        // Set before stop and join, since a handler holding a download would otherwise never
        // return and the join would wait for it.
        closed_ = true;
    }
    closing_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::vector<std::string> ModelHub::requests() const {
    // Returns a copy made under the lock, as handlers may be appending at the same time.
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace tovra::e2e

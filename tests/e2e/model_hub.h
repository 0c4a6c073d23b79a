#pragma once
// A stand-in for the public model hub, so that downloads never leave this
// machine: the calling thread moves into a network and mount namespace of
// its own, where the hub's host names resolve to 127.0.0.1, only a test
// certificate authority is trusted, and an HTTPS server on port 443 answers
// for the catalogue's addresses with bodies of the catalogue's sizes.
// Everything the thread starts afterwards (the desktop, the application)
// lives in that namespace too; the shipped catalogue stays as it is.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace tovra::e2e {

// Moves the calling thread into a network namespace of its own with only a
// loopback interface: no host beyond this machine can be reached by it or
// by what it starts afterwards (the desktop, the application). Needs root.
std::expected<void, std::string> leave_the_network();

// The download address the interface's catalogue gives a file, by its keys
// in the address table (e.g. {"whisper", "tiny.en"}).
std::string catalogue_address(const std::vector<std::string>& keys);

class ModelHub {
public:
    struct File {
        std::string url;  // https://<host>/<path>
        std::uint64_t size = 0;
        // When set, the hub announces `size` bytes but closes the connection
        // after sending this many, as a network that drops mid-file.
        std::optional<std::uint64_t> drop_after = std::nullopt;
        // When set, the hub sends this many and then nothing more, keeping
        // the connection open until the hub closes, as a network that stalls.
        std::optional<std::uint64_t> hold_after = std::nullopt;
    };

    // Needs root (namespaces, bind mounts); the namespace cannot be left.
    static std::expected<std::unique_ptr<ModelHub>, std::string> open(const std::vector<File>& files);
    ~ModelHub();
    ModelHub(const ModelHub&) = delete;
    ModelHub& operator=(const ModelHub&) = delete;

    // The paths of the requests answered so far, in order.
    std::vector<std::string> requests() const;

private:
    ModelHub() = default;

    std::filesystem::path folder_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::condition_variable closing_;
    bool closed_ = false;
};

}  // namespace tovra::e2e

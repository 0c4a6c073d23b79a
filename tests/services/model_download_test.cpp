#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/model_download.h"
#include "services_test_support.h"
#include "support/json/writer.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(ProgressCounter, AnnouncesOncePerPercentAndEveryChunkAtTheEnd) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::vector<std::uint64_t> chunks;
        std::vector<std::uint32_t> announced;  // progress of each event, in order
    };
    std::vector<std::uint32_t> one_to_hundred;
    for (std::uint32_t p = 1; p <= 100; ++p) one_to_hundred.push_back(p);
    const std::vector<Case> cases{
        {"three_chunks", 1000, {300, 300, 400}, {30, 60, 100}},
        {"single_bytes", 1000, std::vector<std::uint64_t>(1000, 1), one_to_hundred},
        {"below_one_percent_first", 1000, {5, 5, 990}, {1, 100}},
        {"no_length", 0, {10, 20}, {0, 0}},
        // (29 / 100) * 100 is 28.999... in double precision.
        {"truncated_like_the_division", 100, {29, 71}, {28, 100}},
        {"empty_chunks_at_the_end", 10, {10, 0, 0}, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressCounter counter(c.total);
        std::vector<std::uint32_t> announced;
        std::uint64_t sum = 0;
        for (std::uint64_t chunk : c.chunks) {
            sum += chunk;
            if (auto event = counter.add_chunk(chunk)) {
                EXPECT_EQ(event->downloaded_bytes, sum);
                EXPECT_EQ(event->total_bytes, c.total);
                announced.push_back(event->progress);
            }
        }
        EXPECT_EQ(announced, c.announced);
    }
    EXPECT_EQ(json::to_text(DownloadProgress{30, 300, 1000}),
              R"({"progress":30,"downloaded_bytes":300,"total_bytes":1000})");
}

TEST(EventName, IsLettersDigitsAndFourMarks) {
    for (const char* name : {"download-progress-a1b2c3d", "tovra://x_y", "A/b:c"})
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (const char* name : {"", "download progress", "dl.progress", "\u00fc", "a\nb", "a*"})
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(DownloadAddress, IsHttpsOrPlainHttpToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : {
             Case{"https://example.com/ggml-small.bin", true},
             Case{"https://user:pw@example.com/m.bin?x=1", true},
             Case{"http://127.0.0.1:8080/m.bin", true},
             Case{"http://127.9.8.7/m.bin", true},
             Case{"http://[::1]:8080/m.bin", true},
             Case{"http://localhost/m.bin", true},
             Case{"HTTP://LOCALHOST/m.bin", true},
             Case{"http://example.com/m.bin", false},
             Case{"http://10.0.0.1/m.bin", false},
             Case{"http://127.0.0.1.example.com/m.bin", false},
             Case{"http://[::ffff:8.8.8.8]/m.bin", false},
             Case{"ftp://127.0.0.1/m.bin", false},
             Case{"file:///etc/passwd", false},
             Case{"example.com/m.bin", false},
             Case{"", false},
         })
        EXPECT_EQ(is_allowed_download_url(c.url), c.allowed) << c.url;
}

TEST(DownloadAddress, LogsWithoutCredentialsQueryOrFragment) {
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const Case& c : {
             Case{"https://user:secret@host.example:8443/a/b.bin?token=abc#frag", "https://host.example:8443/a/b.bin"},
             Case{"https://host.example/m.bin", "https://host.example/m.bin"},
             Case{"not a url?token=abc", "not a url"},
             Case{"weird://user:pw@host/x?y", "weird://host/x"},
         })
        EXPECT_EQ(redacted_url(c.url), c.shown);
}

TEST(CheckLocalModelFile, ComparesTheSizeWithNineTenthsOrAMegabyte) {
    TempDir temp;
    struct Case {
        std::optional<std::size_t> size;  // none: no file
        std::optional<std::uint64_t> expected;
        ModelFileCheck check;
    };
    for (const Case& c : {
             Case{std::nullopt, 1000, {false, 0, false}},
             Case{900, 1000, {true, 900, true}},
             Case{899, 1000, {true, 899, false}},
             Case{1'000'000, std::nullopt, {true, 1'000'000, false}},
             Case{1'000'001, std::nullopt, {true, 1'000'001, true}},
             Case{10, 0xFFFF'FFFF'FFFF'FFFFull, {true, 10, false}},
         }) {
        const fs::path file = temp / "model.bin";
        fs::remove(file);
        if (c.size) testing::write_file(file, std::string(*c.size, 'x'));
        EXPECT_EQ(check_local_model_file(file.string(), c.expected, temp.path()), c.check);
    }
    EXPECT_EQ(json::to_text(ModelFileCheck{true, 900, true}), R"({"exists":true,"sizeBytes":900,"isValid":true})");
}

// The check answers for the models folder only: elsewhere it would tell
// whether any file exists and how large it is.
TEST(CheckLocalModelFile, AnswersOnlyBelowTheModelsFolderAndThroughNoLink) {
    TempDir temp;
    const fs::path models = temp / "models";
    testing::write_file(temp / "outside/secret", std::string(2'000'000, 's'));
    testing::write_file(models / "whisper/real.bin", std::string(2'000'000, 'm'));
    fs::create_symlink(temp / "outside/secret", models / "whisper/link.bin");
    fs::create_directory_symlink(temp / "outside", models / "linked");

    const std::string refused = "Model file must be inside the models folder: ";
    for (const std::string& path : {std::string("/etc/shadow"), (temp / "outside/secret").string(),
                                   (models / "../outside/secret").string(), std::string("models/whisper/real.bin"),
                                   models.string()})
        EXPECT_EQ(check_local_model_file(path, std::nullopt, models).error(), refused + path);
    for (const fs::path& path : {models / "whisper/link.bin", models / "linked/secret"})
        EXPECT_EQ(check_local_model_file(path.string(), std::nullopt, models), (ModelFileCheck{false, 0, false}))
            << path;
    EXPECT_EQ(check_local_model_file((models / "whisper/real.bin").string(), std::nullopt, models),
              (ModelFileCheck{true, 2'000'000, true}));
}

// A real HTTP server on the loopback address.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/model.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pattern(1000), "application/octet-stream");
        });
        server_.Get("/big.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pattern(300'000), "application/octet-stream");
        });
        server_.Get("/empty.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        server_.Get("/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
            const auto provider = [](std::size_t offset, httplib::DataSink& sink) {
                if (offset < 300) {
                    const std::string piece = pattern(300).substr(offset, 100);
                    sink.write(piece.data(), piece.size());
                } else {
                    sink.done();
                }
                return true;
            };
            res.set_chunked_content_provider("application/octet-stream", provider);
        });
        server_.Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Announces 100000 bytes, sends 5000 and drops the connection.
        server_.Get("/cut.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100'000, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= 5000) return false;
                                         const std::string part = pattern(5000);
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        // Sends a little and then nothing more, until the test lets it drop
        // the connection.
        server_.Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write("0123456789", 10);
                                             return true;
                                         }
                                         std::unique_lock lock(mutex_);
                                         released_.wait_for(lock, 20s, [this] { return stopping_ || let_go_; });
                                         return false;
                                     });
        });
        // Sends a byte every 10 ms: never silent, far below 1 KiB/s.
        server_.Get("/trickle.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::unique_lock lock(mutex_);
                                         if (released_.wait_for(lock, 10ms, [this] { return stopping_; })) return false;
                                         return sink.write(pattern(1000).data() + offset, 1);
                                     });
        });
        // Accepts the request and never answers it.
        server_.Get("/silent.bin", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, 20s, [this] { return stopping_; });
            res.status = 500;
        });
        server_.Get("/redirect",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/model.bin"); });
        server_.Get("/redirect-away", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://198.51.100.7/model.bin?token=abc");
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });

        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        server_.wait_until_ready();
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        listener_.join();
    }

    std::string url(std::string_view path) const { return std::format("http://127.0.0.1:{}{}", port_, path); }

    std::expected<void, std::string> download(const std::string& address, const fs::path& file,
                                              const std::string& event = "download-progress-a1b2c3d") {
        events_.clear();
        const ProgressEmitter record = [this](std::string_view name, const DownloadProgress& payload) {
            EXPECT_EQ(name, "download-progress-a1b2c3d");
            events_.push_back(payload);
        };
        return download_model_file(address, file.string(), event, record,
                                   DownloadOptions{.models_dir = models_, .connect_timeout = 10s, .low_speed_time = 1s});
    }

    TempDir temp_;
    fs::path models_ = temp_ / "data/models";
    fs::path target_ = models_ / "whisper/ggml-test.bin";
    std::vector<DownloadProgress> events_;

private:
    httplib::Server server_;
    std::thread listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;

protected:
    void let_go() {
        {
            std::lock_guard lock(mutex_);
            let_go_ = true;
        }
        released_.notify_all();
    }

private:
    bool let_go_ = false;
};

TEST_F(DownloadTest, StreamsTheBodyIntoPlaceWithProgress) {
    testing::LogCapture log;

    ASSERT_TRUE(download(url("/model.bin"), target_));

    EXPECT_EQ(testing::read_file(target_), pattern(1000));
    EXPECT_EQ(testing::entries_of(target_.parent_path()), std::set<std::string>{"ggml-test.bin"});
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), (DownloadProgress{100, 1000, 1000}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[Downloader] Starting download from " + url("/model.bin") + " to " +
                                      target_.string(),
                                  "[Downloader] Download completed successfully for " + target_.string(),
                              }));
    EXPECT_NE(log.text().find("[tovra_lib::command][INFO] [Downloader] Starting"), std::string::npos);
}

TEST_F(DownloadTest, AnnouncesEachWholePercentOnceOverManyChunks) {
    ASSERT_TRUE(download(url("/big.bin"), target_));

    EXPECT_EQ(fs::file_size(target_), 300'000u);
    ASSERT_GE(events_.size(), 2u);
    std::uint64_t downloaded = 0;
    std::uint32_t last = 0;
    for (const auto& event : events_) {
        EXPECT_EQ(event.total_bytes, 300'000u);
        EXPECT_GT(event.downloaded_bytes, downloaded);
        EXPECT_TRUE(event.progress > last || event.progress == 100) << event.progress;
        EXPECT_EQ(event.progress,
                  static_cast<std::uint32_t>(static_cast<double>(event.downloaded_bytes) / 300'000 * 100));
        downloaded = event.downloaded_bytes;
        last = event.progress;
    }
    EXPECT_GE(events_.front().progress, 1u);
    EXPECT_EQ(events_.back(), (DownloadProgress{100, 300'000, 300'000}));
}

TEST_F(DownloadTest, WithoutALengthEveryChunkIsAnnouncedAtZero) {
    ASSERT_TRUE(download(url("/chunked.bin"), target_));

    EXPECT_EQ(testing::read_file(target_), pattern(300));
    ASSERT_FALSE(events_.empty());
    std::uint64_t downloaded = 0;
    for (const auto& event : events_) {
        EXPECT_EQ(event.progress, 0u);
        EXPECT_EQ(event.total_bytes, 0u);
        EXPECT_GT(event.downloaded_bytes, downloaded);
        downloaded = event.downloaded_bytes;
    }
    EXPECT_EQ(downloaded, 300u);
}

TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFile) {
    ASSERT_TRUE(download(url("/empty.bin"), target_));
    EXPECT_EQ(fs::file_size(target_), 0u);
    EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadTest, AnInvalidEventNameStillDownloadsButSendsNothing) {
    ASSERT_TRUE(download(url("/model.bin"), target_, "download progress"));
    EXPECT_EQ(fs::file_size(target_), 1000u);
    EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadTest, FollowsRedirectsThatKeepToTheRule) { 
    ASSERT_TRUE(download(url("/redirect"), target_));
    EXPECT_EQ(testing::read_file(target_), pattern(1000));
}

// A failure of any kind leaves the earlier file as it was and no part of
// the new one, so nothing half-downloaded can pass for a model.
TEST_F(DownloadTest, AFailedDownloadLeavesNothingBehind) {
    struct Case {
        const char* path;
        std::string message;  // a prefix when it ends in ": "
    };
    const std::vector<Case> cases{
        {"/missing.bin", "Download failed with status: 404 Not Found"},
        {"/cut.bin", "Error while reading chunk: "},
        {"/stall.bin", "Error while reading chunk: less than 1024 bytes a second arrived for 1s"},
        {"/trickle.bin", "Error while reading chunk: less than 1024 bytes a second arrived for 1s"},
        {"/silent.bin", "Network request failed: less than 1024 bytes a second arrived for 1s"},
        {"/redirect-away", "Network request failed: redirect to a disallowed address: http://198.51.100.7/model.bin"},
        {"/loop", "Network request failed: too many redirects"},
    };
    testing::write_file(target_, "the earlier model");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = download(url(c.path), target_);

        ASSERT_FALSE(result);
        if (c.message.ends_with(": "))
            EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
        else
            EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(testing::read_file(target_), "the earlier model");
        EXPECT_EQ(testing::entries_of(target_.parent_path()), std::set<std::string>{"ggml-test.bin"});
    }

    // Without an earlier file there is nothing for the size check to take.
    fs::remove(target_);
    ASSERT_FALSE(download(url("/cut.bin"), target_));
    EXPECT_EQ(check_local_model_file(target_.string(), 100'000, models_), (ModelFileCheck{false, 0, false}));
    EXPECT_TRUE(testing::entries_of(target_.parent_path()).empty());
}

// Every attempt writes the one partial file beside the target and takes
// over what a killed attempt left there; while one download runs, a second
// one to the same file is refused and leaves the first alone.
TEST_F(DownloadTest, OneDownloadAtATimeWritesTheDestinationsOnePartialFile) {
    const fs::path partial = target_.parent_path() / ".ggml-test.bin.part";
    testing::write_file(partial, "left behind by a download that was killed");

    std::expected<void, std::string> first;
    std::thread running([&] {
        first = download_model_file(url("/stall.bin"), target_.string(), "first", [](auto, const auto&) {},
                                    DownloadOptions{.models_dir = models_, .connect_timeout = 10s, .low_speed_time = 30s});
    });
    for (int i = 0; i < 2000 && testing::read_file(partial) != "0123456789"; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(testing::read_file(partial), "0123456789");
    EXPECT_EQ(testing::entries_of(target_.parent_path()), std::set<std::string>{".ggml-test.bin.part"});

    auto second = download(url("/model.bin"), target_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Failed to create file: another download is writing " + target_.string());
    EXPECT_EQ(testing::read_file(partial), "0123456789");

    let_go();
    running.join();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("Error while reading chunk: ")) << first.error();
    EXPECT_TRUE(testing::entries_of(target_.parent_path()).empty());

    ASSERT_TRUE(download(url("/model.bin"), target_));
    EXPECT_EQ(testing::entries_of(target_.parent_path()), std::set<std::string>{"ggml-test.bin"});
}

// A stop request ends a download that hangs, wherever it hangs, and takes
// its partial file with it.
TEST_F(DownloadTest, ACancelledDownloadLeavesNothingBehind) {
    testing::write_file(target_, "the earlier model");
    const fs::path partial = target_.parent_path() / ".ggml-test.bin.part";
    for (const char* path : {"/stall.bin", "/silent.bin"}) {
        SCOPED_TRACE(path);
        std::stop_source stop;
        std::expected<void, std::string> result;
        std::thread running([&] {
            result = download_model_file(url(path), target_.string(), "e", [](auto, const auto&) {},
                                         DownloadOptions{.models_dir = models_, .low_speed_time = 300s,
                                                         .stop = stop.get_token()});
        });
        // Under way: the partial file is there (with the first bytes, if any come).
        for (int i = 0; i < 2000 && !fs::exists(partial); ++i) std::this_thread::sleep_for(5ms);
        if (std::string_view(path) == "/stall.bin")
            for (int i = 0; i < 2000 && testing::read_file(partial) != "0123456789"; ++i)
                std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(fs::exists(partial));
        stop.request_stop();
        running.join();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Download cancelled");
        EXPECT_EQ(testing::read_file(target_), "the earlier model");
        EXPECT_EQ(testing::entries_of(target_.parent_path()), std::set<std::string>{"ggml-test.bin"});
    }
}

TEST_F(DownloadTest, RefusesAddressesOutsideTheRuleWithoutConnecting) {
    for (const std::string address : {"http://198.51.100.7/model.bin?token=abc", "ftp://127.0.0.1/model.bin"}) {
        EXPECT_EQ(download(address, target_).error(),
                  "Network request failed: only https, or http to this machine, may be downloaded: " +
                      redacted_url(address));
    }
    EXPECT_EQ(download("no address", target_).error(), "Network request failed: invalid URL");
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(DownloadTest, NoRequestEndsWithoutAResponse) {
    // Nothing listens on port 1 of the loopback address.
    auto result = download("http://127.0.0.1:1/model.bin", target_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Network request failed: ")) << result.error();
}

TEST_F(DownloadTest, TheDestinationMustLieBelowTheModelsFolder) {
    fs::create_directories(temp_ / "outside");
    fs::create_directories(models_);
    fs::create_directory_symlink(temp_ / "outside", models_ / "linked");
    const std::string refused = "Destination must be inside the models folder: ";
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {(models_ / "../escape.bin").string(), refused + (models_ / "../escape.bin").string()},
        {(temp_ / "outside/model.bin").string(), refused + (temp_ / "outside/model.bin").string()},
        {models_.string(), refused + models_.string()},
        {models_.string() + "/", refused + models_.string() + "/"},
        {"models/whisper/x.bin", refused + "models/whisper/x.bin"},
        {(models_ / "whisper/x.bin").string() + std::string("\0.bin", 5),
         refused + (models_ / "whisper/x.bin").string() + std::string("\0.bin", 5)},
        {(models_ / "linked/model.bin").string(), "Failed to create directories: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(download(url("/model.bin"), c.path).error(), c.message);
    }
    EXPECT_TRUE(testing::entries_of(temp_ / "outside").empty());
    EXPECT_EQ(testing::entries_of(models_), std::set<std::string>{"linked"});
}

// A link in the file's place is replaced, not written through.
TEST_F(DownloadTest, ALinkInTheFilesPlaceIsReplaced) {
    testing::write_file(temp_ / "outside/precious", "keep");
    fs::create_directories(target_.parent_path());
    fs::create_symlink(temp_ / "outside/precious", target_);

    ASSERT_TRUE(download(url("/model.bin"), target_));

    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(fs::file_size(target_), 1000u);
    EXPECT_EQ(testing::read_file(temp_ / "outside/precious"), "keep");
}

}  // namespace
}  // namespace tovra::services

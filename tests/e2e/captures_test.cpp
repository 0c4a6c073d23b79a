// The interface's capture mirror in the real application: notes and audio
// files the pipeline left in the recordings folder before the start are
// taken into the capture table and written back by the mirror.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "e2e/desktop.h"
#include "e2e/webdriver.h"

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(CapturesTest, NotesAndLoneAudioFilesFromBeforeTheStartAreRewrittenByTheMirror) {
    Desktop desktop;
    const fs::path folder = desktop.data_dir() / "recordings";
    fs::create_directories(folder);
    fs::permissions(desktop.data_dir(), fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);

    // A capture as the pipeline leaves it: audio and a note with an empty title.
    const std::string id = "native-1767605400000";
    const std::string times = "recordedAt: '2026-01-05T09:30:00+00:00'\nupdatedAt: '2026-01-05T09:30:00+00:00'\n";
    write_file(folder / (id + ".wav"), "RIFF");
    write_file(folder / (id + ".md"),
               "---\nid: " + id + "\ntitle: ''\n" + times + "transcriptionStatus: DONE\n---\nHello there.\n");
    // Audio without a note, and a note whose id is not a plain name.
    write_file(folder / "lone-take.wav", "RIFF");
    const std::string refused = "---\nid: '../escape'\n" + times + "---\nbody\n";
    write_file(folder / "refused.md", refused);

    WebDriver driver(desktop, app_binary());

    const fs::path note = folder / (id + ".md");
    ASSERT_TRUE(eventually([&] { return file_text(note).find("title: Recording") != std::string::npos; },
                           std::chrono::seconds(60)))
        << file_text(note) << desktop.read_output("webdriver");
    EXPECT_EQ(file_text(note), "---\nid: " + id + "\ntitle: Recording\n" + times +
                                   "transcriptionStatus: DONE\n---\nHello there.\n");

    const fs::path lone = folder / "lone-take.md";
    ASSERT_TRUE(eventually([&] { return fs::exists(lone); })) << desktop.read_output("webdriver");
    const std::string lone_note = file_text(lone);
    EXPECT_TRUE(lone_note.starts_with("---\nid: lone-take\ntitle: Audio Recording\n")) << lone_note;
    EXPECT_TRUE(lone_note.ends_with("transcriptionStatus: UNPROCESSED\n---\n\n")) << lone_note;

    // The refused note is left as it was, and nothing was written outside.
    EXPECT_EQ(file_text(folder / "refused.md"), refused);
    EXPECT_FALSE(fs::exists(desktop.data_dir() / "escape.md"));
    // A note the mirror made is readable by its owner alone.
    EXPECT_EQ((fs::status(lone).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tovra::e2e

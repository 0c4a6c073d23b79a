/*
 * Runs the file commands against a real temporary tree and checks both what they answer and what
 * is left on disk. The fixture's call() looks a handler up in the registry and runs it at once on
 * the test's thread, as the window "main". Every path passes through a PathScope, which gets its
 * roots from a callback, so a change in the roots counts from the next call. Commands that open a
 * file for later use keep it in the ResourceTable and answer an id. The last test builds its own
 * scope from environment variables and user grants instead of the fixture's roots.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/user_grants.h"
#include "shell/fake_host.h"
#include "shell/plugins.h"
#include "shell/plugins/fs_plugin.h"
#include "support/beneath.h"
#include "support/json/writer.h"

namespace tovra::shell {
namespace {
namespace fs = std::filesystem;

// Gives an empty string for a file that is not there, just as for an empty one. The swap test
// relies on this when it takes the size of a file that should not exist.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// text can be read back on the next line.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a link reports on itself and not on its target. The mask drops the file type
// bits: 0100600 becomes 0600.
mode_t mode_of(const fs::path& path) {
    struct stat s {};
    EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
    return s.st_mode & 07777;
}

// A temporary tree: two writable roots (app, out), a folder the user
// picked (read only), and a folder outside holding a secret, with links
// that lead out from each.
class FsPluginTest : public ::testing::Test {
protected:
    FsPluginTest() {
        std::string pattern = (fs::temp_directory_path() / "tovra-fs-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern must be modifiable and
        // base may be set only afterwards.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        base = fs::path(pattern);
        // The flag says whether the root may be written to.
        roots = {{base / "app", true}, {base / "out", true}, {base / "picked", false}};
        for (const char* dir : {"app/sub", "out", "picked", "outside"}) fs::create_directories(base / dir);
        write(base / "app/a.txt", "alpha");
        write(base / "app/sub/ok.txt", "inside");
        write(base / "picked/p.txt", "picked");
        write(base / "outside/secret.txt", "secret");
        fs::create_directory_symlink(base / "outside", base / "app/link_out");
        fs::create_symlink(base / "outside/secret.txt", base / "app/file_link");
        // This target lies inside the root, which shows that a link as the last part of a path is
        // refused wherever it leads.
        fs::create_symlink(base / "app/sub/ok.txt", base / "app/inner_link");
        fs::create_directory_symlink(base / "outside", base / "picked/link_out");
        // The callback reads the roots member at each call through this, so the fixture must
        // outlive the registered handlers.
        register_fs_plugin(plugins, PathScope([this] { return roots; }), resources);
    }
    // remove_all deletes links themselves and does not go into their targets, so the links that
    // lead out of the tree's folders do no harm here.
    ~FsPluginTest() override { fs::remove_all(base); }

    // The window label "main" is also the one under which opened files are kept, so a test must
    // close them with the same label.
    PluginResult call(const std::string& command, const nlohmann::json& args) {
        const PluginHandler* handler = plugins.find("plugin:fs|" + command);
        EXPECT_NE(handler, nullptr) << command;
        if (handler == nullptr) return std::unexpected(std::string("no handler"));
        PluginCall plugin_call{host, listeners, capability_table(), "plugin:fs|" + command, "main", args};
        return (*handler)(plugin_call);
    }
    // Joining paths does not normalise them: ".." and a trailing slash reach the plugin as
    // written, which the confinement cases need.
    std::string p(const std::string& relative) const { return (base / relative).string(); }

    fs::path base;
    std::vector<ScopeRoot> roots;
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;
    ResourceTable resources;
};

TEST_F(FsPluginTest, ConfinementTable) {
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;  // a part of the refusal; empty: the call succeeds
    };
    // The rows share one tree and run in order. A ".." is fine as long as the result stays in a
    // root: "app/sub/../a.txt" is read, "app/../outside/secret.txt" is not. "appx" begins with the
    // name of a root without lying in it, so comparing plain string prefixes would let it through.
    // A link in the middle of a path and a link at its end give different messages. Renaming out
    // of the picked folder is refused because it would take the file away there; copying from it
    // is a read and succeeds.
    const std::vector<Case> cases = {
        {"read_text_file", {{"path", p("app/a.txt")}}, ""},
        {"read_text_file", {{"path", p("app/sub/../a.txt")}}, ""},
        {"read_text_file", {{"path", p("picked/p.txt")}}, ""},
        {"read_text_file", {{"path", p("outside/secret.txt")}}, "forbidden path: " + p("outside/secret.txt") + " lies outside"},
        {"read_text_file", {{"path", p("app/../outside/secret.txt")}}, "forbidden path: " + p("app/../outside/secret.txt")},
        {"read_text_file", {{"path", p("appx/a.txt")}}, "forbidden path"},
        {"read_text_file", {{"path", p("app/link_out/secret.txt")}}, "leads out of the allowed folders through a symbolic link"},
        {"read_text_file", {{"path", p("picked/link_out/secret.txt")}}, "through a symbolic link"},
        {"read_text_file", {{"path", p("app/file_link")}}, "it is a symbolic link, which is not followed"},
        {"read_text_file", {{"path", p("app/inner_link")}}, "it is a symbolic link"},
        {"read_file", {{"path", p("app/file_link")}}, "it is a symbolic link"},
        {"read_dir", {{"path", p("app/link_out")}}, p("app/link_out")},
        {"read_dir", {{"path", p("app/link_out/")}}, p("app/link_out")},
        {"exists", {{"path", p("outside/secret.txt")}}, "forbidden path"},
        {"stat", {{"path", p("app/link_out/secret.txt")}}, "through a symbolic link"},
        {"read_text_file", {{"path", "app/a.txt"}}, "forbidden path: app/a.txt is not absolute"},
        {"read_text_file", {{"path", ""}}, "forbidden path"},
        {"write_text_file", {{"path", p("out/new.txt")}, {"data", "x"}}, ""},
        {"write_text_file", {{"path", p("picked/new.txt")}, {"data", "x"}}, "lies in a folder picked for reading"},
        {"write_text_file", {{"path", p("outside/new.txt")}, {"data", "x"}}, "forbidden path: " + p("outside/new.txt")},
        {"write_text_file", {{"path", p("app/link_out/new.txt")}, {"data", "x"}}, "through a symbolic link"},
        {"write_text_file", {{"path", p("app/file_link")}, {"data", "x"}}, "it is a symbolic link"},
        {"truncate", {{"path", p("app/file_link")}}, "it is a symbolic link"},
        {"create", {{"path", p("app/file_link")}}, "it is a symbolic link"},
        {"mkdir", {{"path", p("app/link_out/d")}}, "through a symbolic link"},
        {"mkdir", {{"path", p("picked/d")}}, "read only"},
        {"remove", {{"path", p("picked/p.txt")}}, "read only"},
        {"remove", {{"path", p("app/link_out/secret.txt")}}, "through a symbolic link"},
        {"rename", {{"oldPath", p("app/a.txt")}, {"newPath", p("outside/a.txt")}}, "forbidden path: " + p("outside/a.txt")},
        {"rename", {{"oldPath", p("picked/p.txt")}, {"newPath", p("app/p.txt")}}, "read only"},
        {"copy_file", {{"fromPath", p("outside/secret.txt")}, {"toPath", p("app/c.txt")}}, "forbidden path"},
        {"copy_file", {{"fromPath", p("app/file_link")}, {"toPath", p("app/c.txt")}}, "it is a symbolic link"},
        {"copy_file", {{"fromPath", p("app/a.txt")}, {"toPath", p("picked/c.txt")}}, "read only"},
        {"copy_file", {{"fromPath", p("picked/p.txt")}, {"toPath", p("out/c.txt")}}, ""},
    };
    for (const auto& c : cases) {
        const auto result = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.command << " " << c.args.dump() << ": " << result.error_or("");
        } else {
            // Must be an ASSERT, since error() may be read only when there is no value.
            ASSERT_FALSE(result.has_value()) << c.command << " " << c.args.dump();
            EXPECT_NE(result.error().find(c.error), std::string::npos)
                << c.command << " " << c.args.dump() << ": " << result.error();
        }
    }
    // Nothing outside was written, and links were written through nowhere.
    EXPECT_EQ(read_all(base / "outside/secret.txt"), "secret");
    // Comparing the whole listing catches a new file under any name, not just those used in the
    // table.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(base / "outside"), {}),
              std::vector<fs::path>{base / "outside/secret.txt"});
    // The refused copies must not leave an empty target behind either.
    EXPECT_FALSE(fs::exists(base / "app/c.txt"));
    EXPECT_EQ(read_all(base / "out/c.txt"), "picked");
}

// Commands on a path are file work for the worker; those that hand the
// page an open file stay with the main thread's resource table.
TEST_F(FsPluginTest, FileWorkRunsOnTheWorker) {
    for (const char* command : {"exists", "stat", "read_dir", "read_file", "read_text_file", "mkdir", "write_file",
                                "write_text_file", "remove", "truncate", "rename", "copy_file"})
        EXPECT_EQ(plugins.where(std::string("plugin:fs|") + command), RunOn::worker) << command;
    for (const char* command : {"create", "write", "read_text_file_lines", "read_text_file_lines_next"})
        EXPECT_EQ(plugins.where(std::string("plugin:fs|") + command), RunOn::main) << command;
}

TEST_F(FsPluginTest, RemovingALinkRemovesTheLinkOnly) {
    // The recursive option is the hard case: following the link would empty the outside folder.
    ASSERT_TRUE(call("remove", {{"path", p("app/link_out")}, {"options", {{"recursive", true}}}}));
    ASSERT_TRUE(call("remove", {{"path", p("app/file_link")}}));
    // symlink_status looks at the link itself. A plain exists() follows links, so it would also
    // report false for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "app/link_out")));
    EXPECT_EQ(read_all(base / "outside/secret.txt"), "secret");
    // A folder holding a link to outside: the link goes, what it points to stays.
    fs::create_directory_symlink(base / "outside", base / "app/sub/link");
    // The folder holds ok.txt and the new link at this point.
    EXPECT_FALSE(call("remove", {{"path", p("app/sub")}}));  // not empty, not recursive
    ASSERT_TRUE(call("remove", {{"path", p("app/sub")}, {"options", {{"recursive", true}}}}));
    EXPECT_FALSE(fs::exists(base / "app/sub"));
    EXPECT_EQ(read_all(base / "outside/secret.txt"), "secret");
}

TEST_F(FsPluginTest, CreatedFilesAreOwnerOnlyAndFoldersToo) {
    ::umask(0);
    // With the umask at 0 the process takes no permission bits away, so the modes checked below
    // come from the plugin alone. The umask belongs to the whole process and is set back before
    // the checks.
    ASSERT_TRUE(call("write_file", {{"path", p("app/w.bin")}, {"data", {0, 1, 255}}}));
    // The requested 0777 is not granted: both folders made here, the parent included, are expected
    // to be 0700.
    ASSERT_TRUE(call("mkdir", {{"path", p("out/x/y")}, {"options", {{"recursive", true}, {"mode", 0777}}}}));
    ASSERT_TRUE(call("mkdir", {{"path", p("out/z")}}));
    ASSERT_TRUE(call("create", {{"path", p("app/created")}}));
    ASSERT_TRUE(call("copy_file", {{"fromPath", p("app/a.txt")}, {"toPath", p("app/copy")}}));
    ::umask(022);
    // The length is given because the text starts with a zero byte, at which the string would
    // otherwise end.
    EXPECT_EQ(read_all(base / "app/w.bin"), std::string("\0\1\xff", 3));
    for (const char* file : {"app/w.bin", "app/created", "app/copy"}) EXPECT_EQ(mode_of(base / file), 0600) << file;
    for (const char* dir : {"out/x", "out/x/y", "out/z"}) EXPECT_EQ(mode_of(base / dir), 0700) << dir;
    // An existing file keeps its own mode.
    fs::permissions(base / "app/a.txt", fs::perms(0640));
    // Opening the file for writing must leave its 0640 alone; the owner-only mode is for files the
    // plugin creates.
    ASSERT_TRUE(call("write_text_file", {{"path", p("app/a.txt")}, {"data", "new"}}));
    EXPECT_EQ(mode_of(base / "app/a.txt"), 0640);
    // The parent "out/none" does not exist, and without the recursive option it is not made.
    EXPECT_FALSE(call("mkdir", {{"path", p("out/none/deep")}}));  // not recursive
}

TEST_F(FsPluginTest, ReadsAnswerInThePagesShapes) {
    EXPECT_EQ(call("exists", {{"path", p("app/a.txt")}}).value(), true);
    EXPECT_EQ(call("exists", {{"path", p("app/none")}}).value(), false);
    // A path that goes through a plain file cannot exist, and the answer is false, not an error.
    EXPECT_EQ(call("exists", {{"path", p("app/a.txt/none")}}).value(), false);
    // Bytes are answered as a JSON array of numbers: "alpha" is 97, 108, 112, 104, 97.
    EXPECT_EQ(json::to_text(call("read_file", {{"path", p("app/a.txt")}}).value()), "[97,108,112,104,97]");
    write(base / "app/bad.txt", "ok\xff");
    // The byte FF is not valid UTF-8 and comes back as the replacement character, EF BF BD, so a
    // damaged text is still readable.
    EXPECT_EQ(call("read_text_file", {{"path", p("app/bad.txt")}}).value(), "ok\xEF\xBF\xBD");
    const auto missing = call("read_text_file", {{"path", p("app/none.txt")}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to read file at path: " + p("app/none.txt") +
                                   " with error: No such file or directory (os error 2)");

    const auto info = call("stat", {{"path", p("app/a.txt")}}).value();
    EXPECT_EQ(info["isFile"], true);
    EXPECT_EQ(info["isDirectory"], false);
    EXPECT_EQ(info["size"], 5);
    // The time is in milliseconds. A value in seconds would be about a thousand times smaller and
    // fail here.
    EXPECT_GT(info["mtime"].get<std::int64_t>(), 1'600'000'000'000);
    // stat describes the link and does not follow it, so it succeeds where reading through the
    // same link is refused.
    EXPECT_EQ(call("stat", {{"path", p("app/file_link")}}).value()["isSymlink"], true);
    EXPECT_EQ(call("stat", {{"path", p("app/sub")}}).value()["isDirectory"], true);

    auto entries = call("read_dir", {{"path", p("app")}}).value();
    std::map<std::string, nlohmann::json> by_name;
    for (auto& entry : entries) by_name[entry["name"]] = entry;
    // Three links, a.txt and sub from the fixture, and the bad.txt written above.
    EXPECT_EQ(by_name.size(), 6u);
    EXPECT_EQ(by_name["a.txt"], (nlohmann::json{{"name", "a.txt"}, {"isDirectory", false}, {"isFile", true},
                                                {"isSymlink", false}}));
    EXPECT_EQ(by_name["sub"]["isDirectory"], true);
    EXPECT_EQ(by_name["link_out"]["isSymlink"], true);
    // A link to a folder counts as a link only, so a page that walks folders by isDirectory does
    // not step into it.
    EXPECT_EQ(by_name["link_out"]["isDirectory"], false);
}

TEST_F(FsPluginTest, AWholeFileReadStopsAt16MiBWithAClearMessage) {
    const fs::path big = base / "app/big.bin";
    write(big, "");
    // One byte over the limit, 16777217 bytes. Growing an empty file this way fills it with zeros
    // without writing them.
    fs::resize_file(big, (std::uintmax_t{16} << 20) + 1);
    for (const char* command : {"read_file", "read_text_file"}) {
        const auto refused = call(command, {{"path", big.string()}});
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), "failed to read file at path: " + big.string() +
                                       " with error: it is larger than the 16 MiB a page may read at once");
    }
    // Exactly 16 MiB is still allowed. Zero bytes are valid UTF-8, so nothing is replaced and the
    // text keeps the file's size.
    fs::resize_file(big, std::uintmax_t{16} << 20);
    EXPECT_EQ(call("read_text_file", {{"path", big.string()}}).value().get_ref<const std::string&>().size(),
              std::size_t{16} << 20);
    // A copy is streamed, whatever its size.
    fs::resize_file(big, (std::uintmax_t{16} << 20) + 1);
    ASSERT_TRUE(call("copy_file", {{"fromPath", big.string()}, {"toPath", p("out/big.bin")}}));
    EXPECT_EQ(fs::file_size(base / "out/big.bin"), (std::uintmax_t{16} << 20) + 1);
}

TEST_F(FsPluginTest, WriteOptionsAppendAndCreateNew) {
    ASSERT_TRUE(call("write_text_file", {{"path", p("app/a.txt")}, {"data", "+1"}, {"options", {{"append", true}}}}));
    EXPECT_EQ(read_all(base / "app/a.txt"), "alpha+1");
    // createNew refuses a file that exists, and create set to false refuses one that does not.
    EXPECT_FALSE(call("write_text_file", {{"path", p("app/a.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}}));
    EXPECT_FALSE(call("write_text_file", {{"path", p("app/n.txt")}, {"data", "x"}, {"options", {{"create", false}}}}));
    EXPECT_FALSE(fs::exists(base / "app/n.txt"));
    // 256 does not fit in a byte, and the next call has no data at all; both are refused instead
    // of being cut down or taken as empty.
    EXPECT_FALSE(call("write_file", {{"path", p("app/n.txt")}, {"data", {1, 256}}}));
    EXPECT_FALSE(call("write_file", {{"path", p("app/n.txt")}}));
    // The first two bytes of "alpha+1" stay, which gives "al". Without len the file is emptied.
    ASSERT_TRUE(call("truncate", {{"path", p("app/a.txt")}, {"len", 2}}));
    EXPECT_EQ(read_all(base / "app/a.txt"), "al");
    ASSERT_TRUE(call("truncate", {{"path", p("app/a.txt")}}));
    EXPECT_EQ(read_all(base / "app/a.txt"), "");
    // A rename may cross from one root to another when both are writable.
    ASSERT_TRUE(call("rename", {{"oldPath", p("app/sub/ok.txt")}, {"newPath", p("out/moved.txt")}}));
    EXPECT_EQ(read_all(base / "out/moved.txt"), "inside");
}

TEST_F(FsPluginTest, LineReaderAndWritableHandle) {
    // Covers both line endings, an empty line, and a last line without an ending.
    write(base / "app/lines.txt", "one\r\ntwo\n\nlast");
    const auto rid = call("read_text_file_lines", {{"path", p("app/lines.txt")}}).value();
    std::vector<nlohmann::json> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(call("read_text_file_lines_next", {{"rid", rid}}).value());
    // Each answer is a pair of the line without its ending and a flag for the end. An empty line
    // is "" with false, so only the null with true ends the reading.
    EXPECT_EQ(lines, (std::vector<nlohmann::json>{{"one", false}, {"two", false}, {"", false}, {"last", false},
                                                  {nullptr, true}}));
    EXPECT_TRUE(resources.close("main", rid.get<ResourceId>()));
    // The first close took the id out of the table, so a second one finds nothing.
    EXPECT_FALSE(resources.close("main", rid.get<ResourceId>()));
    EXPECT_FALSE(call("read_text_file_lines_next", {{"rid", rid}}));

    const auto file = call("create", {{"path", p("out/log.txt")}}).value();
    // The answer is the number of bytes written. Data may be text or an array of bytes; 99 is the
    // letter c.
    EXPECT_EQ(call("write", {{"rid", file}, {"data", "ab"}}).value(), 2);
    EXPECT_EQ(call("write", {{"rid", file}, {"data", {99}}}).value(), 1);
    // The file created above got its id after this one was closed, so the refusal also shows that
    // the old id was not given to it.
    EXPECT_FALSE(call("write", {{"rid", rid}, {"data", "x"}}));                           // closed
    EXPECT_FALSE(call("read_text_file_lines_next", {{"rid", file}}));                    // not a reader
    EXPECT_TRUE(resources.close("main", file.get<ResourceId>()));
    // Successive writes follow one another, and the refused ones added nothing.
    EXPECT_EQ(read_all(base / "out/log.txt"), "abc");
}

// Another process that may write in a root swaps a folder there for a link
// to outside, over and over, while the page reads and writes through it:
// nothing outside is ever read or written, with openat2 and with the walk.
TEST_F(FsPluginTest, AFolderSwappedForALinkToOutsideNeverLeadsAReadOrAWriteOut) {
    fs::create_directories(base / "app/swap");
    write(base / "app/swap/f.txt", "inside");
    write(base / "outside/f.txt", "secret");
    // The second name for the exchange: at any moment one of swap and other is the real folder and
    // the other is the link to outside.
    fs::create_directory_symlink(base / "outside", base / "app/other");
    const fs::path swap = base / "app/swap";
    const fs::path other = base / "app/other";
    std::atomic<bool> stop{false};
    // Counts the exchanges that succeeded, so that the end of the test can tell a real race from
    // one that never took place.
    std::atomic<std::uint64_t> swaps{0};
    // The loop ends only when stop is set. Between here and that point use EXPECT, not ASSERT: an
    // early return would leave the jthread's destructor waiting for a thread that goes on for
    // ever. RENAME_EXCHANGE trades the two names in one step, so the path in use never goes
    // missing; it is either the folder or the link.
    std::jthread swapper([&] {
        while (!stop.load())
            if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    constexpr int tries = 100'000;
    // The first pass uses openat2, the second the walk through the path part by part.
    for (const bool walk : {false, true}) {
        use_component_walk_for_testing(walk);
        int read_escapes = 0;
        int reads_inside = 0;
        int writes_inside = 0;
        for (int i = 0; i < tries; ++i) {
            // The two files have the same name but different text, so the answer tells which
            // folder was read. A refused read counts as neither and is a proper outcome while the
            // link is in place.
            const auto read = call("read_text_file", {{"path", p("app/swap/f.txt")}});
            if (read && *read == "secret") ++read_escapes;
            if (read && *read == "inside") ++reads_inside;
            // Appending makes each write that gets out add one byte to "outside/w.txt", so the
            // size of that file is the number of escapes. Overwriting would show one at most.
            const auto written = call("write_text_file", {{"path", p("app/swap/w.txt")},
                                                          {"data", "x"},
                                                          {"options", {{"append", true}}}});
            if (written) ++writes_inside;
        }
        const auto write_escapes = read_all(base / "outside/w.txt").size();
        std::printf("%s: %d read escapes, %zu write escapes in %d tries each; %d reads and %d writes inside\n",
                    walk ? "component walk" : "openat2", read_escapes, write_escapes, tries, reads_inside,
                    writes_inside);
        EXPECT_EQ(read_escapes, 0) << walk;
        EXPECT_EQ(write_escapes, 0u) << walk;
    }
    // The switch outlasts this test, so it is set back for those that follow.
    use_component_walk_for_testing(false);
    // Must come before the join, which otherwise never returns.
    stop = true;
    swapper.join();
    // Without a single successful exchange the zero escapes above would prove nothing.
    EXPECT_GT(swaps.load(), 0u);
    EXPECT_EQ(read_all(base / "outside/f.txt"), "secret");
}

// The application's folders by the page's base directories; the config
// folder, which keeps the grants, is none of them, also not for a grant
// that holds it.
TEST(FsPluginScope, ApplicationFoldersAndBaseDirectoriesButNotTheConfigFolder) {
    std::string pattern = (fs::temp_directory_path() / "tovra-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base(pattern);
    // Point the base folders into the temporary tree. This has to happen before the roots are put
    // together, or the test would work on the user's real folders.
    const std::vector<std::pair<const char*, const char*>> variables = {
        {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"}};
    // An empty optional marks a variable that was not set, which differs from one set to an empty
    // text. The old value is copied into a string because setenv may invalidate the pointer from
    // getenv.
    std::vector<std::optional<std::string>> saved;
    for (const auto& [variable, folder] : variables) {
        const char* old = std::getenv(variable);
        saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(variable, (base / folder).c_str(), 1);
    }
    const fs::path data = base / "data/com.tovra.app";
    const fs::path config = base / "config/com.tovra.app";
    fs::create_directories(data);
    fs::create_directories(config);
    fs::create_directories(base / "elsewhere");
    auto grants = core::UserGrants::load(base / "grants.json");

    PluginRegistry plugins;
    ResourceTable resources;
    // The scope keeps using these grants: those added further down take effect without registering
    // again.
    register_fs_plugin(plugins, PathScope(application_roots(grants)), resources);
    FakeHost host;
    EventListeners listeners;
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        PluginCall plugin_call{host, listeners, capability_table(), "plugin:fs|" + command, "main", args};
        return (*plugins.find("plugin:fs|" + command))(plugin_call);
    };
    // Takes a base directory by number, or null for a path that is already absolute.
    const auto mkdir = [&](const std::string& path, nlohmann::json base_dir) {
        return call("mkdir", {{"path", path}, {"options", {{"recursive", true}, {"baseDir", base_dir}}}});
    };
    // 14 leads to the application's data folder, as the check on "models/whisper" shows; 16 and 17
    // lead to its cache and log folders between them. 13 is refused, and nothing may appear in the
    // config folder.
    EXPECT_TRUE(mkdir("models/whisper", 14));
    EXPECT_TRUE(mkdir("c", 16));
    EXPECT_TRUE(mkdir("c", 17));
    EXPECT_FALSE(mkdir("c", 13));
    // Two steps up from "data/com.tovra.app" is the base of the tree, so this names "elsewhere/x",
    // a folder in no root at this point.
    EXPECT_FALSE(mkdir("../../elsewhere/x", 14));
    EXPECT_FALSE(mkdir("x", 21));  // the home folder
    EXPECT_FALSE(mkdir((base / "elsewhere/x").string(), nullptr));
    EXPECT_TRUE(fs::is_directory(data / "models/whisper"));
    for (const char* made : {"cache/com.tovra.app/c", "state/com.tovra.app/logs/c"})
        EXPECT_TRUE(fs::is_directory(base / made)) << made;
    EXPECT_FALSE(fs::exists(config / "c"));
    EXPECT_FALSE(fs::exists(base / "elsewhere/x"));

    const std::string grants_file = (config / core::user_grants_file_name).string();
    EXPECT_FALSE(call("write_text_file", {{"path", grants_file}, {"data", "{}"}}));
    // This grant holds the config folder with write access, the case in which the file with the
    // grants could be reached. If a page could write it, it could widen its own access.
    ASSERT_TRUE(grants->add(base / "config", core::GrantAccess::read_write));
    ASSERT_TRUE(grants->add(base / "elsewhere", core::GrantAccess::read_write));
    // The grant does open the folder for reading; only writing stays closed.
    EXPECT_TRUE(call("read_dir", {{"path", config.string()}}));
    const auto refused = call("write_text_file", {{"path", grants_file}, {"data", "{}"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("lies in a folder picked for reading"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(grants_file));
    // The same call was refused above, before "elsewhere" was granted.
    EXPECT_TRUE(mkdir((base / "elsewhere/x").string(), nullptr));

    // Put the environment back, removing the variables that were not set before, so that later
    // tests in this process see the original folders.
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (saved[i]) ::setenv(variables[i].first, saved[i]->c_str(), 1);
        else ::unsetenv(variables[i].first);
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace tovra::shell

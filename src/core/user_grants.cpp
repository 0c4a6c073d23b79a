/*
 * Keeps a list of paths with the access granted to each, in memory behind a mutex and in a JSON
 * file. Loading checks who owns the file and who may write it, parses it, and then tests each path
 * as a root; trouble on the way is logged and leaves fewer grants or none, so loading itself
 * cannot fail. Later changes go through add and retain, which alter the list and write the whole
 * file again under the same lock. Paths are stored and looked up in normal form, which is what
 * makes plain equality enough to find a grant.
 */
#include "core/user_grants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <format>

#include <nlohmann/json.hpp>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/json/writer.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/path_form.h"
#include "support/private_dirs.h"

namespace tovra::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tovra_lib";

std::string_view access_name(GrantAccess access) { return access == GrantAccess::read ? "read" : "readWrite"; }

// The reverse of access_name. The match is exact, so "readwrite" gives nothing and makes parse
// refuse the file.
std::optional<GrantAccess> access_named(std::string_view name) {
    if (name == "read") return GrantAccess::read;
    if (name == "readWrite") return GrantAccess::read_write;
    return std::nullopt;
}

// An unset, empty or relative HOME counts as unknown, and check_grant_root then skips its home
// folder test.
std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
    return std::nullopt;
}

// The file's text, when it is a regular file of this user that nobody else
// may write; an error otherwise (a missing file is no grants at all).
std::expected<std::optional<std::string>, std::string> read_own_file(const fs::path& file) {
    auto fd = open_regular_file(AT_FDCWD, file.c_str(), false);
    if (!fd) {
        if (fd.error() == ENOENT || fd.error() == ENOTDIR) return std::nullopt;
        return std::unexpected(os_error_text(fd.error()));
    }
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file checked is the very one read below
    // even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd->get(), &status) != 0) return std::unexpected(last_os_error_text());
    // 022 is the write bit of group and others: 0644 passes, while 0664 leaves 020 and is refused.
    // Read bits do not matter here.
    if (status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
        return std::unexpected(std::string("the file is not this user's alone"));
    auto text = read_whole_fd(fd->get());
    if (!text) return std::unexpected(os_error_text(text.error()));
    return std::move(*text);
}

// All or nothing: one malformed entry or unknown access refuses the whole list. The "version" that
// save writes is not looked at.
std::expected<std::vector<UserGrant>, std::string> parse(const std::string& text) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which is no object
    // and so ends in the same error as a missing list.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    const auto list = root.is_object() ? root.find("grants") : root.end();
    if (list == root.end() || !list->is_array()) return std::unexpected(std::string("no list of grants"));
    std::vector<UserGrant> grants;
    for (const auto& entry : *list) {
        const auto path = entry.is_object() ? entry.find("path") : entry.end();
        const auto access = entry.is_object() ? entry.find("access") : entry.end();
        if (path == entry.end() || !path->is_string() || access == entry.end() || !access->is_string())
            return std::unexpected(std::string("a grant without a path and an access"));
        const auto named = access_named(access->get<std::string>());
        if (!named) return std::unexpected(std::format("unknown access {}", access->dump()));
        grants.push_back({normal_path(path->get<std::string>()), *named});
    }
    return grants;
}

}  // namespace

// The tests run on the normal form, while the messages show the path as it was given.
std::expected<void, std::string> check_grant_root(const fs::path& path, const std::optional<fs::path>& home) {
    if (!path.is_absolute()) return std::unexpected(std::format("{} is not an absolute path", path.string()));
    const fs::path normal = normal_path(path);
    if (normal == normal.root_path())
        return std::unexpected(std::format("{} is the root of the file system", path.string()));
    // Asks whether home lies inside the candidate, not the reverse. With home /Users/me, the
    // candidate /Users is refused and /Users/me/Documents is accepted.
    if (home && is_within(*home, normal))
        return std::unexpected(std::format("{} holds the whole home folder", path.string()));
    return {};
}

std::expected<void, std::string> check_grant_root(const fs::path& path) {
    return check_grant_root(path, home_folder());
}

std::shared_ptr<UserGrants> UserGrants::load(fs::path file) {
    // The constructor is private, which rules out std::make_shared. No lock is needed while
    // loading, since nobody else holds the object yet.
    std::shared_ptr<UserGrants> grants(new UserGrants(std::move(file)));
    auto text = read_own_file(grants->file_);
    if (!text) {
        logging::log_warn(log_target, "[Grants] ignored {}: {}", grants->file_.string(), text.error());
        return grants;
    }
    // A missing file is the normal first run, so it is not logged.
    if (!*text) return grants;
    auto parsed = parse(**text);
    if (!parsed) {
        logging::log_warn(log_target, "[Grants] ignored {}: {}", grants->file_.string(), parsed.error());
        return grants;
    }
    // Unlike a malformed entry, a well-formed path that is unfit as a root costs only itself; the
    // other grants stay.
    for (auto& grant : *parsed)
        if (auto fit = check_grant_root(grant.path); fit) grants->grants_.push_back(std::move(grant));
        else logging::log_warn(log_target, "[Grants] ignored a grant: {}", fit.error());
    return grants;
}

std::shared_ptr<UserGrants> UserGrants::load_from_config_folder() {
    auto folder = app_config_dir();
    if (!folder) {
        logging::log_warn(log_target, "[Grants] no config folder: {}", folder.error());
        // The empty path marks that there is nowhere to write, and save answers it with an error.
        return std::shared_ptr<UserGrants>(new UserGrants({}));
    }
    return load(*folder / user_grants_file_name);
}

// Writes the complete list each time. It must not lock mutex_ itself: the callers already hold it,
// and a std::mutex cannot be taken twice by one thread.
std::expected<void, std::string> UserGrants::save() const {
    if (file_.empty()) return std::unexpected(std::string("no config folder to keep the grant in"));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& grant : grants_)
        list.push_back({{"path", grant.path.string()}, {"access", access_name(grant.access)}});
    const nlohmann::json root = {{"version", 1}, {"grants", std::move(list)}};
    if (auto made = create_private_dirs(file_.parent_path()); !made)
        return std::unexpected(std::format("cannot create {}: {}", file_.parent_path().string(),
                                           os_error_text(made.error())));
    if (auto written = replace_file(file_, json::to_text(root, json::Writer::Style::indented), 0600); !written)
        return std::unexpected(std::format("cannot write {}: {}", file_.string(), os_error_text(written.error())));
    return {};
}

std::expected<void, std::string> UserGrants::add(const fs::path& path, GrantAccess access) {
    if (auto fit = check_grant_root(path); !fit) return fit;
    const fs::path normal = normal_path(path);
    std::lock_guard lock(mutex_);
    // A new path is appended and a read grant takes the requested access, so read can become
    // readWrite. A readWrite grant is left alone and returns early, without writing the file.
    const auto found = std::ranges::find(grants_, normal, &UserGrant::path);
    if (found == grants_.end())
        grants_.push_back({normal, access});
    else if (found->access == GrantAccess::read)
        found->access = access;
    else
        return {};
    return save();
}

// `keep` runs with the mutex held, so it must not call back into this object.
void UserGrants::retain(const std::function<bool(const UserGrant&)>& keep) {
    std::lock_guard lock(mutex_);
    if (std::erase_if(grants_, [&](const UserGrant& grant) { return !keep(grant); }) == 0) return;
    if (auto saved = save(); !saved) logging::log_warn(log_target, "[Grants] {}", saved.error());
}

// Returns a copy, so the caller can go through it without the lock.
std::vector<UserGrant> UserGrants::all() const {
    std::lock_guard lock(mutex_);
    return grants_;
}

// A grant on a folder does not answer for what lies inside it: with /a/b granted, /a/b/c gives
// nothing.
std::optional<GrantAccess> UserGrants::access_of(const fs::path& path) const {
    const fs::path normal = normal_path(path);
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(grants_, normal, &UserGrant::path);
    if (found == grants_.end()) return std::nullopt;
    return found->access;
}

void keep_grants_in_use(UserGrants& grants, const RuntimeConfig& config) {
    std::vector<fs::path> in_use;
    // Unset and relative settings name nothing, so a configuration without any absolute path drops
    // every grant.
    for (const auto& named : {config.whisperModelPath, config.parakeetModelPath, config.recordingOutputFolder})
        if (named && fs::path(*named).is_absolute()) in_use.push_back(normal_path(*named));
    grants.retain([&](const UserGrant& grant) { return std::ranges::contains(in_use, grant.path); });
}

std::optional<fs::path> granted_output_folder(const UserGrants& grants, const std::optional<std::string>& configured) {
    if (!configured || configured->empty() || !fs::path(*configured).is_absolute()) return std::nullopt;
    // An empty optional also differs from read_write, so a missing grant and a read-only one both
    // end here.
    if (grants.access_of(*configured) != GrantAccess::read_write) return std::nullopt;
    return normal_path(*configured);
}

}  // namespace tovra::core

#pragma once
// The files and folders the person gave the pages through the native file
// dialog, with the access each pick gave, kept in an owner-only file in the
// application's config folder so that a choice outlives the run. Only the
// native dialog adds to it; no page command writes it. A grant is a root of
// the pages' file access: the application's own folders and these are the
// only ones, so nothing a page writes (the runtime configuration, settings)
// ever widens what pages may reach.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime_config.h"

namespace tovra::core {

enum class GrantAccess { read, read_write };

struct UserGrant {
    std::filesystem::path path;
    GrantAccess access = GrantAccess::read;

    bool operator==(const UserGrant&) const = default;
};

inline constexpr std::string_view user_grants_file_name = "user-grants.json";

// Why `path` cannot be a root of the pages' file access: not absolute, the
// file-system root, or the home folder or a folder holding it. `home` is
// the user's home folder, when known.
std::expected<void, std::string> check_grant_root(const std::filesystem::path& path,
                                                  const std::optional<std::filesystem::path>& home);
// The same against $HOME.
std::expected<void, std::string> check_grant_root(const std::filesystem::path& path);

class UserGrants {
public:
    // Reads the file; none when it is missing. A file that is not a regular
    // file of this user that only this user can write, or that does not
    // parse, gives no grants (logged): someone else could have written it.
    static std::shared_ptr<UserGrants> load(std::filesystem::path file);
    // The file in the application's config folder; no grants (and nothing
    // written) when that folder cannot be worked out.
    static std::shared_ptr<UserGrants> load_from_config_folder();

    // Records a pick and writes the file (temporary file, then a rename;
    // 0600 in a folder made 0700). A path already granted keeps the wider
    // access. Refused when check_grant_root refuses the path.
    std::expected<void, std::string> add(const std::filesystem::path& path, GrantAccess access);

    // Keeps the grants `keep` accepts and writes the file when any went.
    void retain(const std::function<bool(const UserGrant&)>& keep);

    std::vector<UserGrant> all() const;
    // The grant recorded for exactly this path (normal form), if any.
    std::optional<GrantAccess> access_of(const std::filesystem::path& path) const;

private:
    explicit UserGrants(std::filesystem::path file) : file_(std::move(file)) {}
    std::expected<void, std::string> save() const;  // mutex_ held

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<UserGrant> grants_;
};

// Drops the grants that name none of the configuration's model paths and
// output folder: a choice that was replaced or cleared in the settings
// gives nothing after the next start.
void keep_grants_in_use(UserGrants& grants, const RuntimeConfig& config);

// The configured output folder when a read/write grant names exactly that
// folder; a folder that was never picked for writing opens nothing to pages.
std::optional<std::filesystem::path> granted_output_folder(const UserGrants& grants,
                                                           const std::optional<std::string>& configured);

}  // namespace tovra::core

/*
 * Works out whether the app holds the macOS Accessibility permission and, if not, clears its old
 * entry, asks for a relaunch or shows the prompt. repair_accessibility_permissions compares a
 * fingerprint of the running install with the one saved in a JSON state file, picks one of those
 * steps and saves the state again before it reports. The saved state is what limits automatic
 * resets to one per build signature. The system services, paths and clock arrive in a
 * RepairSystem, which make_repair_system fills with the real ones. The reset_tcc_permissions
 * functions run the reset alone, without touching the state file.
 */
#include "services/accessibility_repair.h"

#include <sys/stat.h>

#include <format>
#include <mutex>

#include "services/process_start.h"
#include "services/system_backends.h"
#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::services {
namespace {

constexpr std::string_view log_target = "tovra_lib::accessibility_repair";

// Text for messages, logs and the fingerprint; file access goes through the path itself.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// The extension as the system's path rules see it: the text after the last
// dot, when that dot is not the name's first character.
bool has_app_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    // Setting bit 0x20 folds ASCII upper case to lower case, so "X.APP" matches as well as
    // "X.app". A name that is just ".app" was already turned down because its dot comes first.
    return extension.size() == 3 && (extension[0] | 0x20) == 'a' && (extension[1] | 0x20) == 'p' &&
           (extension[2] | 0x20) == 'p';
}

// Takes the folder lookup as a result that may hold an error, so a failed lookup is reported when
// the state is needed and not while the RepairSystem is put together.
std::expected<std::filesystem::path, std::string> recovery_state_path(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
    if (!data_dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", data_dir.error()));
    return *data_dir / recovery_state_file_name;
}

// Without a saved fingerprint there is nothing to compare, so a first run does not count as a
// change. Only the signature, the bundle's place and its modification time decide; a differing
// version or commit text alone does not.
bool install_changed(const AccessibilityRecoveryState& state, const InstallFingerprint& current) {
    if (!state.lastInstallFingerprint) return false;
    const InstallFingerprint& last = *state.lastInstallFingerprint;
    return last.buildSignature != current.buildSignature || last.bundlePath != current.bundlePath ||
           last.bundleModifiedAtMs != current.bundleModifiedAtMs;
}

// Overwrites the fingerprint that install_changed compares against, so that comparison has to be
// made before this call.
void stamp(AccessibilityRecoveryState& state, const InstallFingerprint& current, const Clock& clock) {
    state.lastInstallFingerprint = current;
    state.updatedAtMs = clock.epoch_ms();
}

// One lock for the whole process. It keeps two repairs from reading the same state and then
// overwriting each other's result.
std::mutex& repair_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// The path lookups may have failed at this point; their errors are carried along and surface in
// current_install_fingerprint and recovery_state_path.
RepairSystem make_repair_system(const core::BuildInfo& build) {
    return RepairSystem{
        .trust = system_accessibility_trust(),
        .settings_tools = system_settings_tools(),
        .executable_path = current_executable_path(),
        .data_dir = app_data_dir(),
        .build = build,
        .bundle_identifier = std::string(bundle_identifier),
        .process_started_at_ms = process_started_at_ms(),
        .clock = SystemClock::instance(),
    };
}

// The order of the tests settles overlaps: untrusted with both a reset and a changed install gives
// "prompted_after_reset". The label depends on trust alone for its "prompted" part; whether the
// prompt was requested is told by the result's prompted field.
std::string_view repair_state_label(bool trusted, bool did_reset, bool install_changed) {
    if (trusted && did_reset) return "trusted_after_reset";
    if (trusted) return "trusted";
    if (did_reset) return "prompted_after_reset";
    if (install_changed) return "prompted_after_install_change";
    return "prompted";
}

// Climbs from the executable to the nearest folder with the app extension:
// "/Applications/X.app/Contents/MacOS/x" gives "/Applications/X.app". For bundles inside bundles
// the inner one wins. An executable outside any bundle, such as "/usr/local/bin/x", stands for
// itself.
std::filesystem::path enclosing_bundle(const std::filesystem::path& executable) {
    for (std::filesystem::path candidate = executable;; candidate = candidate.parent_path()) {
        if (has_app_extension(candidate)) return candidate;
        // The root is its own parent and would keep the loop going forever; a bare relative name
        // has no parent to climb to.
        if (candidate.parent_path() == candidate || !candidate.has_parent_path()) break;
    }
    return executable;
}

// Fails only when the executable's path is unknown. The modification time is that of the bundle,
// or of the executable when there is no bundle around it.
std::expected<InstallFingerprint, std::string> current_install_fingerprint(const RepairSystem& system) {
    if (!system.executable_path)
        return std::unexpected(std::format("Failed to resolve current executable path: {}",
                                           os_error_text(system.executable_path.error())));
    const std::filesystem::path bundle = enclosing_bundle(*system.executable_path);
    return InstallFingerprint{
        .bundleIdentifier = system.bundle_identifier,
        .bundlePath = path_text(bundle),
        .executablePath = path_text(*system.executable_path),
        .buildSignature = system.build.buildSignature,
        .marketingVersion = system.build.marketingVersion,
        .bundleVersion = system.build.bundleVersion,
        .gitCommit = system.build.gitCommit,
        .builtAtIso = system.build.builtAtIso,
        .bundleModifiedAtMs = modified_at_ms(bundle),
    };
}

std::expected<AccessibilityRecoveryState, std::string> read_recovery_state(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
    auto path = recovery_state_path(data_dir);
    if (!path) return std::unexpected(path.error());

    struct stat status {};
    // A path that stat cannot reach, as before the first save, yields a default state and not an
    // error. A file that is there but cannot be read or parsed is an error, so a repair stops
    // before it resets or prompts on the strength of unknown history.
    if (::stat(path->c_str(), &status) != 0) return AccessibilityRecoveryState{};

    auto bytes = read_whole_file(*path);
    if (!bytes)
        return std::unexpected(
            std::format("Failed to read accessibility recovery state: {}", os_error_text(bytes.error())));
    // Checked ahead of parsing, so badly encoded bytes get their own message.
    if (!is_valid_utf8(*bytes))
        return std::unexpected(
            std::string("Failed to read accessibility recovery state: stream did not contain valid UTF-8"));

    auto state = json::from_text<AccessibilityRecoveryState>(*bytes);
    if (!state)
        return std::unexpected(std::format("Failed to parse accessibility recovery state at {}: {}",
                                           path_text(*path), state.error().text()));
    return std::move(*state);
}

std::expected<void, std::string> write_recovery_state(const std::expected<std::filesystem::path, std::string>& data_dir,
                                                      const AccessibilityRecoveryState& state) {
    auto path = recovery_state_path(data_dir);
    if (!path) return std::unexpected(path.error());
    const std::filesystem::path folder = path->parent_path();
    // The data folder may not exist before the first save.
    if (auto created = create_dir_all(folder); !created)
        return std::unexpected(std::format("Failed to create accessibility recovery directory {}: {}",
                                           path_text(folder), os_error_text(created.error())));
    // Indented so that a person can read the file; mode 0600 below limits it to the owner.
    const std::string text = json::to_text(state, json::Writer::Style::indented);
    if (auto written = replace_file(*path, text, 0600); !written)
        return std::unexpected(
            std::format("Failed to write accessibility recovery state: {}", os_error_text(written.error())));
    return {};
}

// Runs "tccutil reset Accessibility <bundle id>", which removes the app's recorded decision, so
// the user has to grant the permission again. Failing to launch the tool and a non-zero exit give
// different messages.
std::expected<void, std::string> reset_tcc_permissions_for_bundle(platform::ProcessRunner& settings_tools,
                                                                  std::string_view bundle_id) {
    auto ran = settings_tools.run({
        .program = "tccutil",
        .args = {"reset", "Accessibility", std::string(bundle_id)},
        .input = platform::Stdio::inherit,
        .output = platform::Stdio::inherit,
    });
    if (!ran) return std::unexpected(std::format("Failed to launch tccutil reset: {}", os_error_text(ran.error())));
    if (!ran->status.success())
        return std::unexpected(std::format("tccutil reset Accessibility {} failed with status {}", bundle_id,
                                           platform::describe_exit_status(ran->status)));
    return {};
}

// Has three ways to succeed: already trusted, relaunch required, or the prompt stage. On all three
// the state is stamped and saved first, and a failed save turns the outcome into an error. force
// skips the conditions for a reset, but not the early exit for a trusted app.
std::expected<AccessibilityRepairResult, std::string> repair_accessibility_permissions(const RepairSystem& system,
                                                                                       bool force, bool prompt) {
    // Held until return, so a second caller waits through the reset and the prompt call and then
    // reads the state this one saved.
    std::lock_guard serial(repair_lock());

    auto fingerprint = current_install_fingerprint(system);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto read = read_recovery_state(system.data_dir);
    if (!read) return std::unexpected(read.error());
    AccessibilityRecoveryState state = std::move(*read);
    const InstallFingerprint& current = *fingerprint;
    // Must be taken before stamp replaces the saved fingerprint with the current one.
    const bool changed = install_changed(state, current);

    // With trust in place nothing is reset, since that would take away a working permission. The
    // saved flag notes that trust was seen, which lets a later loss of it count as a reason to
    // reset.
    if (system.trust.is_trusted()) {
        state.hasSeenAccessibilityTrusted = true;
        state.pendingPostRelaunchPrompt.value = false;
        stamp(state, current, system.clock);
        if (auto written = write_recovery_state(system.data_dir, state); !written)
            return std::unexpected(written.error());
        logging::log_info(log_target,
                          "[Permissions] accessibility_repair_result trusted=true prompted=false did_reset=false "
                          "install_changed={} needs_user_approval=false relaunch_required=false "
                          "recovery_state=trusted bundle_path={} build_signature={}",
                          changed, current.bundlePath, current.buildSignature);
        return AccessibilityRepairResult{true, false, false, changed, false, false, "trusted", current.bundlePath,
                                         current.buildSignature};
    }

    // True until a reset has been recorded for this very build signature.
    const bool signature_differs =
        !state.lastTccResetBuildSignature || *state.lastTccResetBuildSignature != current.buildSignature;
    bool did_reset = false;
    // Unforced, a reset needs a signature not yet reset for, plus a sign that an old entry may
    // exist: a changed install or trust seen earlier. If the last reset was for signature A and a
    // changed install now runs B, the entry is reset once; later calls under B skip it. An app
    // never seen trusted, with no earlier fingerprint, goes straight on to the prompt.
    if (force || (signature_differs && (changed || state.hasSeenAccessibilityTrusted))) {
        logging::log_info(log_target, "[Permissions] resetting stale Accessibility entry for {}",
                          current.bundleIdentifier);
        // Returning here leaves the state file as it was, so the next call tries the reset again.
        if (auto reset = reset_tcc_permissions_for_bundle(system.settings_tools, current.bundleIdentifier); !reset)
            return std::unexpected(reset.error());
        // Held in memory for now; the save on either path below makes it last.
        state.lastTccResetBuildSignature = current.buildSignature;
        did_reset = true;
    }

    // The path can be dereferenced because current_install_fingerprint has already returned an
    // error if it was missing.
    const std::optional<u128> executable_modified = modified_at_ms(*system.executable_path);
    // A file changed after the process started means the running code is no longer what is on
    // disk: modified at 2000 with a start at 1000 asks for a relaunch, while equal times do not.
    // An unreadable modification time is treated the same way. No prompt is shown on this path;
    // the pending flag is saved instead.
    if (!executable_modified || *executable_modified > system.process_started_at_ms) {
        state.pendingPostRelaunchPrompt.value = true;
        stamp(state, current, system.clock);
        if (auto written = write_recovery_state(system.data_dir, state); !written)
            return std::unexpected(written.error());
        logging::log_info(log_target,
                          "[Permissions] accessibility_repair_result trusted=false prompted=false did_reset={} "
                          "install_changed={} needs_user_approval=true relaunch_required=true "
                          "recovery_state=relaunch_required bundle_path={} build_signature={}",
                          did_reset, changed, current.bundlePath, current.buildSignature);
        return AccessibilityRepairResult{false, false, did_reset, changed, true, true, "relaunch_required",
                                         current.bundlePath, current.buildSignature};
    }

    bool prompted = false;
    // Trust is asked for again because it may have been granted since the first check, and then no
    // prompt is needed.
    if (prompt && !system.trust.is_trusted()) {
        system.trust.prompt();
        prompted = true;
    }

    // This last reading decides the label and the result. If trust is still missing, the pending
    // flag keeps the value it was loaded with.
    const bool trusted_now = system.trust.is_trusted();
    stamp(state, current, system.clock);
    if (trusted_now) {
        state.hasSeenAccessibilityTrusted = true;
        state.pendingPostRelaunchPrompt.value = false;
    }
    if (auto written = write_recovery_state(system.data_dir, state); !written) return std::unexpected(written.error());

    const std::string_view label = repair_state_label(trusted_now, did_reset, changed);
    logging::log_info(log_target,
                      "[Permissions] accessibility_repair_result trusted={} prompted={} did_reset={} "
                      "install_changed={} needs_user_approval={} relaunch_required=false recovery_state={} "
                      "bundle_path={} build_signature={}",
                      trusted_now, prompted, did_reset, changed, !trusted_now, label, current.bundlePath,
                      current.buildSignature);
    // Approval is needed exactly when trust is missing, and a relaunch is never asked for on this
    // path.
    return AccessibilityRepairResult{trusted_now, prompted, did_reset, changed, !trusted_now, false,
                                     std::string(label), current.bundlePath, current.buildSignature};
}

// Left out, force means no and prompt means yes, so a plain call may show the system prompt.
std::expected<AccessibilityRepairResult, std::string> repair_accessibility_permissions_if_needed(
    std::optional<bool> force, std::optional<bool> prompt, const core::BuildInfo& build) {
    return repair_accessibility_permissions(make_repair_system(build), force.value_or(false), prompt.value_or(true));
}

std::expected<bool, std::string> reset_tcc_permissions() {
    return reset_tcc_permissions(system_settings_tools(), bundle_identifier);
}

// The value is true whenever there is one; failure comes back as the error text, never as false.
// The reset is not recorded in the saved state, so it does not count towards the one automatic
// reset per signature.
std::expected<bool, std::string> reset_tcc_permissions(platform::ProcessRunner& settings_tools,
                                                       std::string_view bundle_id) {
    logging::log_info(log_target, "[Permissions] Purging old signatures from TCC database using tccutil for {}",
                      bundle_id);
    if (auto reset = reset_tcc_permissions_for_bundle(settings_tools, bundle_id); !reset)
        return std::unexpected(reset.error());
    return true;
}

}  // namespace tovra::services

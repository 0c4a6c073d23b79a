#pragma once
// Repair of the Accessibility permission after the application was
// replaced: the system keeps a stale entry for the old installation, so the
// entry is reset once per build when the installation changed (or trust
// was seen before and is gone), the caller is told when the process is
// older than the program on disk, and otherwise the system is asked to show
// its prompt. What the repair saw last is kept in
// accessibility-recovery.json in the application data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/build_info.h"
#include "platform/accessibility_trust.h"
#include "platform/process_runner.h"
#include "support/clock.h"
#include "support/json/decode.h"
#include "support/json/record.h"
#include "support/json/updated_at_field.h"
#include "support/json/writer.h"
#include "support/u128.h"

namespace tovra::services {

inline constexpr std::string_view recovery_state_file_name = "accessibility-recovery.json";

// Members are named as their JSON keys.
struct InstallFingerprint {
    std::string bundleIdentifier;
    std::string bundlePath;
    std::string executablePath;
    std::string buildSignature;
    std::string marketingVersion;
    std::string bundleVersion;
    std::string gitCommit;
    std::string builtAtIso;
    std::optional<u128> bundleModifiedAtMs;

    bool operator==(const InstallFingerprint&) const = default;
};

// A flag that the file may leave out (then false); null is not accepted.
struct FlagAbsentMeansFalse {
    bool value = false;
    bool operator==(const FlagAbsentMeansFalse&) const = default;
};

struct AccessibilityRecoveryState {
    std::uint32_t version = 1;
    bool hasSeenAccessibilityTrusted = false;
    std::optional<std::string> lastTccResetBuildSignature;
    std::optional<InstallFingerprint> lastInstallFingerprint;
    FlagAbsentMeansFalse pendingPostRelaunchPrompt;
    u128 updatedAtMs = 0;

    bool operator==(const AccessibilityRecoveryState&) const = default;
};

struct AccessibilityRepairResult {
    bool trusted = false;
    bool prompted = false;
    bool didReset = false;
    bool installChanged = false;
    bool needsUserApproval = false;
    bool relaunchRequired = false;
    std::string recoveryState;
    std::string bundlePath;
    std::string buildSignature;

    bool operator==(const AccessibilityRepairResult&) const = default;
};

// What the repair asks of the machine; the application's own is
// make_repair_system().
struct RepairSystem {
    platform::AccessibilityTrust& trust;
    platform::ProcessRunner& settings_tools;  // runs tccutil
    std::expected<std::filesystem::path, int> executable_path;
    std::expected<std::filesystem::path, std::string> data_dir;  // as app_data_dir() answers
    core::BuildInfo build;
    std::string bundle_identifier;
    u128 process_started_at_ms = 0;
    const Clock& clock;
};

RepairSystem make_repair_system(const core::BuildInfo& build);

// The outcome's label: "trusted_after_reset", "trusted", "prompted_after_reset",
// "prompted_after_install_change" or "prompted", tested in that order.
std::string_view repair_state_label(bool trusted, bool did_reset, bool install_changed);

// The executable itself or its nearest ancestor whose name has the
// extension "app" in any letter case; the executable when there is none.
std::filesystem::path enclosing_bundle(const std::filesystem::path& executable);

std::expected<InstallFingerprint, std::string> current_install_fingerprint(const RepairSystem& system);

// The stored state, or the state of a first run when there is no file.
std::expected<AccessibilityRecoveryState, std::string> read_recovery_state(
    const std::expected<std::filesystem::path, std::string>& data_dir);

// Replaces the file whole (a temporary file renamed into place), so a
// reader never sees a part of it.
std::expected<void, std::string> write_recovery_state(const std::expected<std::filesystem::path, std::string>& data_dir,
                                                      const AccessibilityRecoveryState& state);

std::expected<void, std::string> reset_tcc_permissions_for_bundle(platform::ProcessRunner& settings_tools,
                                                                  std::string_view bundle_id);

// The repair itself. Calls of the whole process run one at a time, so two
// overlapping calls cannot undo each other's decisions.
std::expected<AccessibilityRepairResult, std::string> repair_accessibility_permissions(const RepairSystem& system,
                                                                                       bool force, bool prompt);

// The commands. force defaults to false, prompt to true.
std::expected<AccessibilityRepairResult, std::string> repair_accessibility_permissions_if_needed(
    std::optional<bool> force, std::optional<bool> prompt, const core::BuildInfo& build);
std::expected<bool, std::string> reset_tcc_permissions();
std::expected<bool, std::string> reset_tcc_permissions(platform::ProcessRunner& settings_tools,
                                                       std::string_view bundle_id);

}  // namespace tovra::services

namespace tovra::json {

template <>
inline constexpr bool is_optional<services::FlagAbsentMeansFalse> = true;

template <>
struct Decode<services::FlagAbsentMeansFalse> {
    static constexpr std::string_view expecting = Decode<bool>::expecting;
    static Result<services::FlagAbsentMeansFalse> from_text(Reader& reader) {
        return Decode<bool>::from_text(reader).transform([](bool v) { return services::FlagAbsentMeansFalse{v}; });
    }
    static Result<services::FlagAbsentMeansFalse> from_value(const nlohmann::json& value) {
        return Decode<bool>::from_value(value).transform([](bool v) { return services::FlagAbsentMeansFalse{v}; });
    }
};

template <>
struct Encode<services::FlagAbsentMeansFalse> {
    static void write(Writer& w, const services::FlagAbsentMeansFalse& v) { w.boolean(v.value); }
};

template <>
struct RecordTraits<services::InstallFingerprint> {
    using T = services::InstallFingerprint;
    static constexpr std::string_view name = "InstallFingerprint";
    static constexpr auto fields = std::tuple{
        field("bundleIdentifier", &T::bundleIdentifier),
        field("bundlePath", &T::bundlePath),
        field("executablePath", &T::executablePath),
        field("buildSignature", &T::buildSignature),
        field("marketingVersion", &T::marketingVersion),
        field("bundleVersion", &T::bundleVersion),
        field("gitCommit", &T::gitCommit),
        field("builtAtIso", &T::builtAtIso),
        field("bundleModifiedAtMs", &T::bundleModifiedAtMs),
    };
};

template <>
struct RecordTraits<services::AccessibilityRecoveryState> {
    using T = services::AccessibilityRecoveryState;
    static constexpr std::string_view name = "AccessibilityRecoveryState";
    static constexpr auto fields = std::tuple{
        field("version", &T::version),
        field("hasSeenAccessibilityTrusted", &T::hasSeenAccessibilityTrusted),
        field("lastTccResetBuildSignature", &T::lastTccResetBuildSignature),
        field("lastInstallFingerprint", &T::lastInstallFingerprint),
        field("pendingPostRelaunchPrompt", &T::pendingPostRelaunchPrompt),
        // Shared with the runtime configuration.
        field("updatedAtMs", &T::updatedAtMs, &json::serialize_updated_at_ms_field),
    };
};

template <>
struct RecordTraits<services::AccessibilityRepairResult> {
    using T = services::AccessibilityRepairResult;
    static constexpr std::string_view name = "AccessibilityRepairResult";
    static constexpr auto fields = std::tuple{
        field("trusted", &T::trusted),
        field("prompted", &T::prompted),
        field("didReset", &T::didReset),
        field("installChanged", &T::installChanged),
        field("needsUserApproval", &T::needsUserApproval),
        field("relaunchRequired", &T::relaunchRequired),
        field("recoveryState", &T::recoveryState),
        field("bundlePath", &T::bundlePath),
        field("buildSignature", &T::buildSignature),
    };
};

}  // namespace tovra::json

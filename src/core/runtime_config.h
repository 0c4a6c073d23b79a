#pragma once
// The settings that the native side needs while the user interface is not in
// control, handed over by the user interface as one record and kept as
// runtime-config.json in the application data folder. Readers parse the file
// afresh at every use; there is no copy in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/json/record.h"
#include "support/json/updated_at_field.h"
#include "support/u128.h"

namespace tovra::core {

// Members are named as their JSON keys.
struct RuntimeTextRule {
    std::uint32_t order = 0;
    std::string findText;
    std::string replaceText;
    bool useRegex = false;

    bool operator==(const RuntimeTextRule&) const = default;
};

struct RuntimeShortcuts {
    std::optional<std::string> toggleManualRecording;
    std::optional<std::string> startManualRecording;
    std::optional<std::string> stopManualRecording;
    std::optional<std::string> cancelManualRecording;
    std::optional<std::string> pushToTalk;

    bool operator==(const RuntimeShortcuts&) const = default;
};

struct RuntimeConfig {
    std::uint32_t version = 0;
    std::string recordingMethod;
    std::optional<std::string> recordingDeviceId;
    std::optional<std::uint32_t> recordingSampleRate;
    std::optional<std::string> recordingOutputFolder;
    std::string transcriptionEngine;
    std::optional<std::string> transcriptionLanguage;
    std::optional<bool> transcriptionTranslate;
    std::optional<std::string> whisperModelPath;
    std::optional<std::string> parakeetModelPath;
    bool autoPasteEnabled = false;
    std::optional<std::string> selectedTextRuleId;
    std::vector<RuntimeTextRule> textRules;
    RuntimeShortcuts shortcuts;
    u128 updatedAtMs = 0;

    bool operator==(const RuntimeConfig&) const = default;
};

struct RuntimeConfigWriteResult {
    std::string path;  // invalid UTF-8 in the path shown as U+FFFD
    RuntimeConfig config;

    bool operator==(const RuntimeConfigWriteResult&) const = default;
};

inline constexpr std::string_view runtime_config_file_name = "runtime-config.json";

// The application data folder joined with the file name, worked out anew on
// every call; "Failed to resolve app data directory: {}" when there is none.
std::expected<std::filesystem::path, std::string> runtime_config_path();

// No configuration when there is no file; the record; or an error text.
// The overloads taking a folder read and write there instead of the
// application data folder.
std::expected<std::optional<RuntimeConfig>, std::string> read_runtime_config_from_disk();
std::expected<std::optional<RuntimeConfig>, std::string> read_runtime_config_from_disk(
    const std::filesystem::path& data_dir);

// Replaces the file with the record in the indented form. The new text is
// written to a temporary file beside it and renamed into place, so readers
// see either the old or the new file, never a part of one.
std::expected<RuntimeConfigWriteResult, std::string> write_runtime_config(RuntimeConfig config);
std::expected<RuntimeConfigWriteResult, std::string> write_runtime_config(RuntimeConfig config,
                                                                          const std::filesystem::path& data_dir);

// Bodies of the commands read_runtime_config and write_runtime_config:
// their result as compact JSON ("null" when there is no file).
std::expected<std::string, std::string> read_runtime_config_command();
std::expected<std::string, std::string> write_runtime_config_command(RuntimeConfig config);

// The `config` argument of write_runtime_config, or the call's rejection text.
std::expected<RuntimeConfig, std::string> runtime_config_argument(const nlohmann::json& arguments);

}  // namespace tovra::core

namespace tovra::json {

template <>
struct RecordTraits<core::RuntimeTextRule> {
    using T = core::RuntimeTextRule;
    static constexpr std::string_view name = "RuntimeTextRule";
    static constexpr auto fields = std::tuple{
        field("order", &T::order),
        field("findText", &T::findText),
        field("replaceText", &T::replaceText),
        field("useRegex", &T::useRegex),
    };
};

template <>
struct RecordTraits<core::RuntimeShortcuts> {
    using T = core::RuntimeShortcuts;
    static constexpr std::string_view name = "RuntimeShortcuts";
    static constexpr auto fields = std::tuple{
        field("toggleManualRecording", &T::toggleManualRecording),
        field("startManualRecording", &T::startManualRecording),
        field("stopManualRecording", &T::stopManualRecording),
        field("cancelManualRecording", &T::cancelManualRecording),
        field("pushToTalk", &T::pushToTalk),
    };
};

template <>
struct RecordTraits<core::RuntimeConfig> {
    using T = core::RuntimeConfig;
    static constexpr std::string_view name = "RuntimeConfig";
    static constexpr auto fields = std::tuple{
        field("version", &T::version),
        field("recordingMethod", &T::recordingMethod),
        field("recordingDeviceId", &T::recordingDeviceId),
        field("recordingSampleRate", &T::recordingSampleRate),
        field("recordingOutputFolder", &T::recordingOutputFolder),
        field("transcriptionEngine", &T::transcriptionEngine),
        field("transcriptionLanguage", &T::transcriptionLanguage),
        field("transcriptionTranslate", &T::transcriptionTranslate),
        field("whisperModelPath", &T::whisperModelPath),
        field("parakeetModelPath", &T::parakeetModelPath),
        field("autoPasteEnabled", &T::autoPasteEnabled),
        field("selectedTextRuleId", &T::selectedTextRuleId),
        field("textRules", &T::textRules),
        field("shortcuts", &T::shortcuts),
        // Shared with the accessibility recovery state.
        field("updatedAtMs", &T::updatedAtMs, &json::serialize_updated_at_ms_field),
    };
};

template <>
struct RecordTraits<core::RuntimeConfigWriteResult> {
    using T = core::RuntimeConfigWriteResult;
    static constexpr std::string_view name = "RuntimeConfigWriteResult";
    static constexpr auto fields = std::tuple{
        field("path", &T::path),
        field("config", &T::config),
    };
};

}  // namespace tovra::json

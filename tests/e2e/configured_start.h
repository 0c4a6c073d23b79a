#pragma once
// The main page of a machine that has been set up: device-configuration
// values stored where the interface keeps them, then the page loaded afresh
// so that its start-up reads them (without a model path the start-up sends
// a first launch to the set-up screen).

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e/webdriver.h"

namespace tovra::e2e {

::testing::AssertionResult start_configured(WebDriver& driver, const nlohmann::json& device_config);

// Runs the script, asks the application to quit in the same breath and
// waits until no process of it runs on this desktop, so that the next launch
// is a fresh start; the driver goes then (stopping it earlier may end the
// application). Its web processes must have ended before it: in the web
// view's sandbox they end together with it, so any left are ended here and
// fail the result.
::testing::AssertionResult quit_application(std::unique_ptr<WebDriver>& driver, const Desktop& desktop,
                                            const std::string& script = "",
                                            nlohmann::json args = nlohmann::json::array());

// A capture as the dictation pipeline leaves it in the recordings folder:
// its audio (a stub) and a note with an empty title, recorded and updated at
// `at` (an ISO 8601 time).
void write_pipeline_capture(const std::filesystem::path& folder, const std::string& id, const std::string& at,
                            const std::string& words);

// The model path and recordings folder of a set-up machine.
nlohmann::json set_up_device_config(const std::filesystem::path& model, const std::filesystem::path& recordings);

}  // namespace tovra::e2e

#pragma once
// The main page of a machine that has been set up: device-configuration
// values stored where the interface keeps them, then the page loaded afresh
// so that its start-up reads them (without a model path the start-up sends
// a first launch to the set-up screen).

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "e2e/webdriver.h"

namespace tovra::e2e {

::testing::AssertionResult start_configured(WebDriver& driver, const nlohmann::json& device_config);

// The model path and recordings folder of a set-up machine.
nlohmann::json set_up_device_config(const std::filesystem::path& model, const std::filesystem::path& recordings);

}  // namespace tovra::e2e

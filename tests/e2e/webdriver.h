#pragma once
// A small W3C WebDriver client for WebKitWebDriver: it starts the driver on
// a free local port in a desktop's environment, opens a session that
// launches the application, and runs scripts in the application's pages.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.h"

namespace tovra::e2e {

class WebDriver {
public:
    // Starts the driver and a session whose browser is the program. The
    // program keeps running after the driver stops, until its desktop ends.
    WebDriver(const Desktop& desktop, const std::filesystem::path& program);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Runs a script in the current page and returns its value. A script
    // that throws fails the call with the page's error message.
    nlohmann::json execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // The same for a script that finishes by calling its last argument.
    nlohmann::json execute_async(const std::string& script, nlohmann::json args = nlohmann::json::array());

    // A script's value, or null while the page is between documents (the
    // call then fails).
    nlohmann::json read(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // The text of the first element the CSS selector finds, trimmed; empty
    // when none.
    std::string text_of(const std::string& selector);
    // Follows a link to the path through the page's router, as a link in the
    // page would; false when the page did not get there.
    bool go(const std::string& path);
    // Fires a click on the first enabled element the CSS selector finds, from
    // the page's side (no pointer: it works on elements out of view); false
    // when there is none.
    bool activate(const std::string& selector);
    // Clicks the first element the selector finds, as the protocol's element
    // click does: scrolled into the middle of the view, aimed once it has
    // stopped moving, a real pointer press and release, so the page takes it
    // as the user's gesture. While another element (a notice) covers it, the
    // click is tried again for a while.
    // False when there is no such element or it could not be clicked.
    bool click(const std::string& selector, const std::string& strategy = "css selector");

    // Calls a command through the page's bridge: {"ok": …, "value": …}.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

    std::vector<std::string> window_handles();
    void switch_to_window(const std::string& handle);
    // Makes the page of the application window with this label the current
    // one; false when no page carries it within a few seconds.
    bool switch_to_label(const std::string& label);

    // The raw protocol: {status, body}.
    struct Response {
        long status = 0;
        nlohmann::json body;
    };
    Response request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

private:
    nlohmann::json session_request(const std::string& method, const std::string& path,
                                   const nlohmann::json& body = nullptr);

    Process driver_;
    int port_ = 0;
    std::string session_;
};

}  // namespace tovra::e2e

#include "e2e/webdriver.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <format>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovra::e2e {
namespace {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Each program of the desktop with the state and kernel wait of each of its
// threads: what a start that never came was doing.
std::string programs_now(const Desktop& desktop) {
    const auto text = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    std::string out;
    for (const pid_t pid : desktop.processes_named([](const std::string&) { return true; })) {
        const std::filesystem::path proc = std::format("/proc/{}", pid);
        out += std::format("{} {}\n", pid, text(proc / "cmdline").c_str());
        std::error_code ignored;
        for (const auto& task : std::filesystem::directory_iterator(proc / "task", ignored)) {
            const std::string stat = text(task.path() / "stat");
            const auto close = stat.rfind(')');
            const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
            out += std::format("  {} {} {} {} syscall {}\n", task.path().filename().string(), text(task.path() / "comm"),
                               state, text(task.path() / "wchan"), text(task.path() / "syscall"));
        }
        // What it holds open: the socket a wait is on shows among them.
        for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ignored)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            std::string peer;
            // A Unix socket's path, from the kernel's table by its inode.
            if (target.starts_with("socket:[")) {
                const std::string inode = target.substr(8, target.size() - 9);
                std::ifstream unix_table("/proc/net/unix");
                for (std::string row; std::getline(unix_table, row);) {
                    std::istringstream fields(row);
                    std::string field;
                    std::vector<std::string> columns;
                    while (fields >> field) columns.push_back(field);
                    if (columns.size() >= 7 && columns[6] == inode) peer = columns.size() >= 8 ? columns[7] : "(unnamed)";
                }
            }
            out += std::format("    fd {} -> {} {}\n", fd.path().filename().string(), target, peer);
        }
    }
    return out;
}

}  // namespace

WebDriver::WebDriver(const Desktop& desktop, const std::filesystem::path& program) {
    // The free port is free only until somebody takes it: a driver that could
    // not listen on it has ended, and whatever answered its /status was
    // another test's driver, so it starts again on another port.
    for (int attempt = 0;; ++attempt) {
        port_ = free_port();
        driver_ = desktop.start({"WebKitWebDriver", std::format("--port={}", port_)}, "webdriver");
        const bool answered = eventually([&] {
            try {
                return request("GET", "/status").status == 200;
            } catch (const std::exception&) {
                return false;
            }
        });
        // A driver that lost the port ends at once; give it that moment.
        if (answered && !driver_.wait(std::chrono::milliseconds(200))) break;
        if (attempt == 2) throw std::runtime_error("WebKitWebDriver did not start: " + desktop.read_output("webdriver"));
    }
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", nlohmann::json::array()}}}}}}}};
    Response created;
    try {
        created = request("POST", "/session", capabilities);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::format("{}\nWebKitWebDriver's output:\n{}\nThe desktop's programs:\n{}",
                                             error.what(), desktop.read_output("webdriver"),
                                             programs_now(desktop)));
    }
    if (created.status != 200) throw std::runtime_error("no session: " + created.body.dump());
    session_ = created.body["value"]["sessionId"].get<std::string>();
}

// Ending the session would wait for the application to quit, which closing
// its windows never does; the driver is stopped instead, and the application
// ends with its desktop.
WebDriver::~WebDriver() = default;

WebDriver::Response WebDriver::request(const std::string& method, const std::string& path, const nlohmann::json& body) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("no curl");
    const std::string url = std::format("http://127.0.0.1:{}{}", port_, path);
    const std::string payload = body.is_null() ? std::string() : body.dump();
    std::string received;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    const CURLcode done = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (done != CURLE_OK) throw std::runtime_error(std::format("{} {}: {}", method, path, curl_easy_strerror(done)));
    return {status, received.empty() ? nlohmann::json() : nlohmann::json::parse(received, nullptr, false)};
}

nlohmann::json WebDriver::session_request(const std::string& method, const std::string& path, const nlohmann::json& body) {
    const Response response = request(method, "/session/" + session_ + path, body);
    if (response.status != 200)
        throw std::runtime_error(std::format("{} {}: {} {}", method, path, response.status, response.body.dump()));
    return response.body["value"];
}

nlohmann::json WebDriver::execute(const std::string& script, nlohmann::json args) {
    return session_request("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

nlohmann::json WebDriver::execute_async(const std::string& script, nlohmann::json args) {
    return session_request("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

nlohmann::json WebDriver::read(const std::string& script, nlohmann::json args) {
    try {
        return execute(script, std::move(args));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string WebDriver::text_of(const std::string& selector) {
    const nlohmann::json text = read("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                                     nlohmann::json::array({selector}));
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool WebDriver::activate(const std::string& selector) {
    return read("const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false;"
                "e.click(); return true;",
                nlohmann::json::array({selector})) == true;
}

bool WebDriver::go(const std::string& path) {
    read("const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();",
         nlohmann::json::array({path}));
    return eventually([&] { return read("return location.pathname;") == path; });
}

nlohmann::json WebDriver::invoke(const std::string& command, const nlohmann::json& args) {
    return execute_async(R"(
        const done = arguments[arguments.length - 1];
        window.__TOVRA_IPC__.invoke(arguments[0], arguments[1]).then(
            (value) => done({ ok: true, value }),
            (value) => done({ ok: false, value }));)",
                         nlohmann::json::array({command, args}));
}

bool WebDriver::click(const std::string& selector, const std::string& strategy) {
    const Response found =
        request("POST", "/session/" + session_ + "/element", {{"using", strategy}, {"value", selector}});
    // An element reference is an object of one member, whose name the
    // protocol's versions spell differently.
    const nlohmann::json& reference = found.body["value"];
    if (found.status != 200 || !reference.is_object() || reference.size() != 1) return false;
    const std::string element = reference.begin().value().get<std::string>();
    // In the middle of the view, clear of what is fixed to its edges.
    read("arguments[0].scrollIntoView({ block: 'center' });", nlohmann::json::array({reference}));
    // Aimed once it has stopped moving: right after it appears, the layout
    // around it may still settle, and a click at its old place lands beside it.
    nlohmann::json place;
    eventually([&] {
        const nlohmann::json now =
            read("return JSON.stringify(arguments[0].getBoundingClientRect());", nlohmann::json::array({reference}));
        const bool settled = now.is_string() && now == place;
        place = now;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return settled;
    }, std::chrono::seconds(5));
    // Something passing over it (a notice) takes the click: wait until it
    // has gone, as a user would.
    Response clicked;
    eventually([&] {
        clicked = request("POST", "/session/" + session_ + "/element/" + element + "/click", nlohmann::json::object());
        return clicked.status == 200 || clicked.body["value"]["error"] != "element click intercepted";
    }, std::chrono::seconds(15));
    return clicked.status == 200;
}

std::vector<std::string> WebDriver::window_handles() {
    return session_request("GET", "/window/handles").get<std::vector<std::string>>();
}

void WebDriver::switch_to_window(const std::string& handle) {
    session_request("POST", "/window", {{"handle", handle}});
}

bool WebDriver::switch_to_label(const std::string& label) {
    // A window that starts hidden gets its page once the start is over.
    return eventually(
        [&] {
            for (const std::string& handle : window_handles()) {
                switch_to_window(handle);
                if (execute("return window.__TOVRA_IPC__ ? window.__TOVRA_IPC__.label : null;") == label) return true;
            }
            return false;
        },
        std::chrono::seconds(10));
}

}  // namespace tovra::e2e

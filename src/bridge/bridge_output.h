#pragma once
// Where the bridge reports: its log lines go to the system log, not to the
// application's log facility, and a few lines go to standard output.

#include <memory>
#include <string_view>

namespace tovra::bridge {

class BridgeOutput {
public:
    virtual ~BridgeOutput() = default;
    virtual void log_info(std::string_view message) = 0;
    virtual void log_error(std::string_view message) = 0;
    // One line on standard output; the line end is added.
    virtual void print_line(std::string_view line) = 0;
};

// syslog(3) under the identity "com.tovra.app", opened once for the process,
// and standard output. Usable from any thread.
class SystemOutput final : public BridgeOutput {
public:
    void log_info(std::string_view message) override;
    void log_error(std::string_view message) override;
    void print_line(std::string_view line) override;
};

}  // namespace tovra::bridge

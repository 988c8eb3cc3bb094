#pragma once
// The simulator's server: one cpp-httplib server on 127.0.0.1 that serves every
// back end by the Host header's first label (see backend.h), loads the data sets
// and records what arrives.
//
// Control paths, answered on every host (127.0.0.1:PORT included):
//   GET  /__sim/received[?backend=vorn&kind=import_line]
//        -> {"vorn": [{"seq": 1, "kind": "...", "item": {...}}, ...], ...}
//           (filtered: the one back end's array)
//   POST /__sim/reset        recordings cleared, switches back to the data set,
//                            every back end's reset() (sessions dropped) -> {"ok": true}
//   GET  /__sim/switches     -> {"vorn": {...}, "pdd": {...}}
//   POST /__sim/switches     body {"backend": "vorn", "switches": {"name": value, ...}}
//                            merges the values (null removes a switch) -> the back end's switches
//
// In-process use (tests):
//   censhuo::sim::Simulator sim({.data_folder = ...});
//   sim.add_backend(censhuo::sim::make_backoffice_backend());
//   sim.start();                  // free port on 127.0.0.1
//   ... sim.origin("vorn") ...
//   sim.stop();                   // also done by the destructor

#include "sim/core/backend.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace censhuo::sim {

// The largest request body the simulator takes (as a back office's usual upload
// limit); a larger one is answered with 413.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct SimOptions {
    // Folder of "<label>.json" data sets; default_data_folder() when not given;
    // an empty path: no folder, only the sets below.
    std::optional<std::filesystem::path> data_folder;
    // Data sets given directly; they replace a file of the same label.
    std::map<std::string, nlohmann::json> data;
    // 0: a free port.
    int port = 0;
};

// The default data set shipped beside the executables: <exe dir>/sim_data/default,
// else <exe dir>/../bin/sim_data/default (tests run from build/tests). Empty path
// when neither exists.
std::filesystem::path default_data_folder();

// Loads every "*.json" of a folder as label -> data set. Throws std::runtime_error
// naming the file when one does not parse or is not an object.
std::map<std::string, nlohmann::json> load_data_folder(const std::filesystem::path& folder);

// The endpoint settings for a simulator on a port, in the order the settings are
// listed: pairs of environment variable name and value.
std::vector<std::pair<std::string, std::string>> endpoint_settings(int port);

// The host label of a Host header value: "vorn" for "vorn.localhost:8080",
// "vorn" for "127.0.0.1:8080" and "localhost"; "" for anything else.
std::string host_label(const std::string& host_header);

class Simulator {
public:
    explicit Simulator(SimOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Before start(). Throws std::logic_error when a label is taken twice.
    void add_backend(std::unique_ptr<Backend> backend);
    // Plain httplib routes (the test site's mount function) register on this
    // server; requests whose host label was allowed with allow_route_label() reach
    // them unchanged. Before start().
    httplib::Server& route_server();
    void allow_route_label(const std::string& label);

    // Binds 127.0.0.1 (never all interfaces) and serves on a thread of its own.
    // Throws std::runtime_error when the port cannot be bound.
    void start();
    void stop();
    bool running() const;

    int port() const;
    std::string origin(const std::string& label) const;
    SimContext& context();

    // Recorded items of one back end (and kind when given), for in-process tests.
    nlohmann::json received(const std::string& label, const std::string& kind = "") const;
    // The same as POST /__sim/reset.
    void reset();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace censhuo::sim

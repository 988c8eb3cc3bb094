#include "sim/app/all_backends.h"

#include "sim/testsite/testsite.h"

namespace censhuo::sim {

namespace {

// The test site's pages are plain GET handlers; its cross-origin frame lives on
// host "frame", so it answers both labels.
class TestsiteBackend final : public Backend {
public:
    std::string label() const override { return kTestsiteLabel; }
    std::vector<std::string> extra_labels() const override { return {"frame"}; }
    void handle(const std::string&, const httplib::Request& request, httplib::Response& response,
                SimContext&) override
    {
        if (request.method == "GET" || request.method == "HEAD")
            handle_testsite(request, response);
    }
};

} // namespace

void add_testsite(Simulator& simulator)
{
    simulator.add_backend(std::make_unique<TestsiteBackend>());
}

std::unique_ptr<Simulator> make_full_simulator(SimOptions options)
{
    auto simulator = std::make_unique<Simulator>(std::move(options));
    add_built_backends(*simulator);
    add_testsite(*simulator);
    return simulator;
}

} // namespace censhuo::sim

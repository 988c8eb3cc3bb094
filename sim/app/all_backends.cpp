#include "sim/app/all_backends.h"

#ifdef CENSHUO_SIM_HAS_TESTSITE
#include "sim/testsite/testsite.h"
#endif

namespace censhuo::sim {

#ifdef CENSHUO_SIM_HAS_TESTSITE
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
#endif

bool add_testsite(Simulator& simulator)
{
#ifdef CENSHUO_SIM_HAS_TESTSITE
    simulator.add_backend(std::make_unique<TestsiteBackend>());
    return true;
#else
    (void)simulator;
    return false;
#endif
}

std::unique_ptr<Simulator> make_full_simulator(SimOptions options)
{
    auto simulator = std::make_unique<Simulator>(std::move(options));
    add_built_backends(*simulator);
    add_testsite(*simulator);
    return simulator;
}

} // namespace censhuo::sim

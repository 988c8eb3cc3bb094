// The context a run carries: its stop, the series mark and the caller's options,
// installed for one thread, nested and given back; runs on two threads at once
// keep their own.
#include "base/run/run_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <utility>

using namespace censhuo;

namespace {
run::RunContext context_of(const stop::StopSource& source, bool in_series, bool skip)
{
    run::RunContext context;
    context.stop = source.token();
    context.in_series = in_series;
    context.options.skip_uploaded = skip;
    return context;
}
} // namespace

TEST(RunContext, ScopeInstallsItsContextForItsThreadAndGivesTheOuterOneBack)
{
    unsetenv(collection::kSkipUploadedVariable);
    stop::StopSource outer_source;
    stop::StopSource inner_source;
    inner_source.request_stop();
    EXPECT_FALSE(run::in_series());
    EXPECT_FALSE(stop::requested());
    {
        const run::Scope outer(context_of(outer_source, true, false));
        EXPECT_TRUE(run::in_series());
        EXPECT_FALSE(stop::requested());
        {
            const run::Scope inner(context_of(inner_source, false, true));
            EXPECT_FALSE(run::in_series());
            EXPECT_TRUE(run::current().options.skip_uploaded);
            // The layers below the run see the same stop.
            EXPECT_TRUE(stop::requested());
            EXPECT_THROW(stop::throw_if_requested(), stop::Stopped);
            EXPECT_FALSE(stop::wait(5));
            bool other_thread_stops = true;
            bool other_thread_in_series = true;
            std::thread([&] {
                other_thread_stops = stop::requested();
                other_thread_in_series = run::in_series();
            }).join();
            EXPECT_FALSE(other_thread_stops);
            EXPECT_FALSE(other_thread_in_series);
        }
        EXPECT_TRUE(run::in_series()) << "the outer context is back";
        EXPECT_FALSE(run::current().options.skip_uploaded);
        EXPECT_FALSE(stop::requested());
        outer_source.request_stop();
        EXPECT_TRUE(stop::requested());
        stop::current().note_stopped();
        EXPECT_TRUE(outer_source.run_stopped());
    }
    EXPECT_FALSE(run::in_series());
    EXPECT_FALSE(stop::requested());
}

// Two runs at once: a stop of one reaches only that one, each sees its own options.
TEST(RunContext, RunsOnTwoThreadsKeepTheirOwnStop)
{
    stop::StopSource first;
    stop::StopSource second;
    bool first_stopped = false;
    bool second_stopped = true;
    bool first_skips = false;
    bool second_skips = true;
    std::thread a([&] {
        const run::Scope scope(context_of(first, false, true));
        first_stopped = !stop::wait(30); // ended by its own stop request
        first_skips = run::current().options.skip_uploaded;
    });
    std::thread b([&] {
        const run::Scope scope(context_of(second, true, false));
        second_stopped = !stop::wait(0.2);
        second_skips = run::current().options.skip_uploaded;
    });
    first.request_stop();
    a.join();
    b.join();
    EXPECT_TRUE(first_stopped);
    EXPECT_FALSE(second_stopped);
    EXPECT_TRUE(first_skips);
    EXPECT_FALSE(second_skips);
}

// A caller that chose nothing: command-line runs opt in through the environment.
TEST(RunContext, OptionsOutsideEveryScopeComeFromTheEnvironment)
{
    for (const auto& [value, on] : {std::pair{"1", true}, {"0", false}, {"yes", false}, {"", false}}) {
        setenv(collection::kSkipUploadedVariable, value, 1);
        EXPECT_EQ(run::current().options.skip_uploaded, on) << value;
    }
    setenv(collection::kSkipUploadedVariable, "1", 1);
    {
        run::RunContext context;
        context.options.skip_uploaded = false;
        const run::Scope off(std::move(context));
        EXPECT_FALSE(run::current().options.skip_uploaded) << "a scope wins over the environment";
    }
    EXPECT_TRUE(run::current().options.skip_uploaded);
    unsetenv(collection::kSkipUploadedVariable);
    EXPECT_FALSE(run::current().options.skip_uploaded);
}

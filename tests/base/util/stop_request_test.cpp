// The stop token a run checks at its safe points, the series mark the logins
// read, and Ctrl+C / SIGTERM turned into a stop request for the command-line tools.
#include "base/util/signal_stop.h"
#include "base/util/stop_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
namespace stop = censhuo::stop;

TEST(StopToken, TokenOfNoSourceNeverStops)
{
    const stop::StopToken none;
    EXPECT_FALSE(none.stop_requested());
    EXPECT_TRUE(none.wait_for(0ms));
    none.note_stopped();
    EXPECT_FALSE(none.run_stopped());
    // Without an installed token the thread's current one is such a token.
    EXPECT_FALSE(stop::requested());
    EXPECT_NO_THROW(stop::throw_if_requested());
}

TEST(StopToken, RequestReachesEveryTokenAndTheRunsNoteReachesTheSource)
{
    stop::StopSource source;
    const stop::StopToken a = source.token();
    const stop::StopToken b = source.token();
    EXPECT_FALSE(a.stop_requested());
    source.request_stop();
    source.request_stop(); // a second press changes nothing
    EXPECT_TRUE(a.stop_requested());
    EXPECT_TRUE(b.stop_requested());
    EXPECT_FALSE(b.wait_for(0ms));
    EXPECT_FALSE(b.wait(10)); // a wait after the request ends at once, reporting it

    EXPECT_FALSE(source.run_stopped()) << "requested is not yet stopped: the run decides";
    a.note_stopped();
    EXPECT_TRUE(source.run_stopped());
}

// A request from another thread cuts a long wait short; a wait that ran its
// full length would report no stop and fail the check.
TEST(StopToken, RequestFromAnotherThreadEndsAWait)
{
    stop::StopSource source;
    const stop::StopToken token = source.token();
    std::thread presser([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    const bool ran_full = token.wait_for(60s);
    presser.join();
    EXPECT_FALSE(ran_full);
}

namespace {
volatile std::sig_atomic_t g_own_handler_calls = 0;
extern "C" void own_handler(int) { g_own_handler_calls = g_own_handler_calls + 1; }
} // namespace

// Each signal becomes a stop request and the status a shell expects; the
// handler that was there before comes back afterwards.
TEST(SignalStop, SignalBecomesAStopRequestAndTheExitStatus)
{
    struct Case {
        int sig;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.sig);
        struct sigaction own {};
        own.sa_handler = own_handler;
        sigemptyset(&own.sa_mask);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(c.sig, &own, &before), 0);
        {
            stop::SignalStop signals;
            EXPECT_EQ(signals.signal(), 0);
            EXPECT_EQ(signals.exit_status(4), 4);
            EXPECT_THROW(stop::SignalStop second, std::logic_error);
            ASSERT_EQ(::kill(::getpid(), c.sig), 0);
            EXPECT_FALSE(signals.token().wait_for(30s)) << "the signal did not become a stop request";
            ::kill(::getpid(), c.sig == SIGINT ? SIGTERM : SIGINT); // a later signal changes nothing
            EXPECT_EQ(signals.signal(), c.sig);
            EXPECT_EQ(signals.exit_status(0), c.status);
        }
        g_own_handler_calls = 0;
        ASSERT_EQ(::kill(::getpid(), c.sig), 0);
        EXPECT_EQ(g_own_handler_calls, 1) << "the earlier handler is back";
        ::sigaction(c.sig, &before, nullptr);
    }
}

#pragma once
// The one place where the program waits a fixed time.
//
// CENSHUO_TEST_TIME_SCALE (a factor such as 0.05) scales every pause and every
// element or response time-out, so tests of paging loops run in seconds.
// Operators never set it.

namespace censhuo {

double time_scale();
void set_time_scale(double factor); // tests only

// Seconds scaled by the test factor.
double scaled(double seconds);

// Sleeps the given number of seconds (scaled).
void pause(double seconds);

} // namespace censhuo

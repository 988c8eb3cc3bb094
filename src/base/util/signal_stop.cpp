#include "base/util/signal_stop.h"

namespace censhuo::stop {

// The platform's console stop calls this on a thread of its own, never inside
// a signal handler, so the request may take the source's lock.
SignalStop::SignalStop() : console_([this] { source_.request_stop(); }) {}

SignalStop::~SignalStop() = default;

int SignalStop::signal() const { return console_.signal(); }

int SignalStop::exit_status(int otherwise) const { return console_.exit_status(otherwise); }

} // namespace censhuo::stop

#include "base/run/run_context.h"

namespace censhuo::run {

namespace {
thread_local std::optional<RunContext> t_context;
} // namespace

RunContext current() { return t_context ? *t_context : RunContext{}; }

Scope::Scope(RunContext context) : previous_(t_context), stop_(context.stop) { t_context = std::move(context); }

Scope::~Scope() { t_context = std::move(previous_); }

} // namespace censhuo::run

/*
 * A per-thread flag whose scopes restore the earlier value, so an inner scope's end keeps it set.
 */
#include "common/account_series.h"

namespace censhuo::series {

namespace {
thread_local bool t_in_series = false;
} // namespace

bool in_series() { return t_in_series; }

Scope::Scope() : previous_(t_in_series) { t_in_series = true; }

Scope::~Scope() { t_in_series = previous_; }

} // namespace censhuo::series

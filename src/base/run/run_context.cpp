/*
 * Keeps each thread's run context in a thread-local slot that Scope fills and later restores, so
 * nested scopes must end in reverse order. current() returns a copy, but the notes are shared
 * through their pointer. LoginWatch reads its limit once, when made, so the Scope must already be
 * installed on that thread.
 */
#include "base/run/run_context.h"

#include "base/util/console.h"
#include "base/util/pause.h"


namespace censhuo::run {

namespace {
thread_local std::optional<RunContext> t_context;
} // namespace

RunContext current() { return t_context ? *t_context : RunContext{}; }

// The old context and the stop token are copied before the move empties the parameter.
Scope::Scope(RunContext context) : previous_(t_context), stop_(context.stop) { t_context = std::move(context); }

Scope::~Scope() { t_context = std::move(previous_); }

LoginWatch::LoginWatch() : minutes_(current().unattended_login_minutes)
{
    if (minutes_) {
        const double seconds = scaled(*minutes_ * 60.0);
        // A negative limit becomes zero, so the first check gives up.
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    }
}

bool LoginWatch::give_up() const
{
    if (!minutes_ || std::chrono::steady_clock::now() < deadline_)
        return false;
    console_line(login_gave_up_line(*minutes_));
    if (const auto notes = current().notes)
        notes->needs_person = true;
    return true;
}

std::string login_gave_up_line(double minutes)
{
    const std::string shown = number_text(minutes);
    return "⏰ 无人值守采集：登录等待人工操作已超过 " + shown + " 分钟，放弃此账号（需要人工登录）";
}

} // namespace censhuo::run

#pragma once
// One call made on the GUI thread from any thread, the calling thread waiting for
// its result: how a worker shows a box, opens an address or builds a window, since
// widgets and the desktop session belong to the GUI thread.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace censhuo {

// True when the calling thread is the GUI thread of a running application object.
bool on_gui_thread();

namespace detail {
// Runs body on the GUI thread and waits for it; rethrows what body threw.
void run_on_gui_thread(const std::function<void()>& body);
} // namespace detail

// Runs fn on the GUI thread and returns its result; the calling thread waits until
// fn has returned (on the GUI thread itself fn is simply called). An exception fn
// throws reaches the caller. The GUI thread must be handling events, and there must
// be an application object (without one, std::logic_error).
template <class Fn>
std::invoke_result_t<Fn&> call_on_gui_thread(Fn&& fn)
{
    using Result = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<Result>) {
        detail::run_on_gui_thread([&fn] { fn(); });
    } else {
        std::optional<Result> result;
        detail::run_on_gui_thread([&fn, &result] { result.emplace(fn()); });
        return std::move(*result);
    }
}

} // namespace censhuo

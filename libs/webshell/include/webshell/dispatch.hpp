// The one road to the GTK main loop: every answer, event and window request made on another thread crosses
// here.
#pragma once

#include <cassert>
#include <functional>
#include <future>

namespace webshell {

// Queues `work` to run on the main loop, in the order queued.
void run_on_main(std::function<void()> work);

// Whether the calling thread is the one running the main loop.
[[nodiscard]] bool on_main_loop();

// Runs `work` on the main loop and waits for its result. Never call it on the main thread: the loop would wait
// for itself.
template <typename T>
T run_on_main_and_wait(std::function<void(std::function<void(T)>)> work) {
  assert(!on_main_loop());
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  run_on_main([work = std::move(work), promise] { work([promise](T value) { promise->set_value(std::move(value)); }); });
  return future.get();
}

}  // namespace webshell

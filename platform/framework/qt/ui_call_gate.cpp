/*
 * Qt side of UiCallGate. Run posts the call as a queued functor on the window's object. It then
 * blocks on the condition variable until the call marks itself finished or a close advances the
 * generation. Open binds the gate to a widget and closes it when that widget is destroyed. Each
 * close bumps the generation, so calls queued before it are skipped when their turn comes.
 */
#include "platform/framework/ui_call_gate.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/framework/qt/handles.h"

namespace framework {

// Calls are queued to the window's thread; the caller waits on a condition that the call's end,
// or the gate's closing, fulfils.
struct UiCallGate::State {
  struct Pending {
    std::function<void()> call;
    bool finished = false;
  };

  void Execute(Pending& pending, std::uint64_t queuedIn) {
    {
      std::lock_guard lock(mutex);
      // A call queued before a close sees a newer generation and does nothing, because its waiter
      // was already released by Close.
      if (generation != queuedIn) return;
    }
    // The call runs without the lock, so it may take long (a modal box) without blocking Close or
    // other callers.
    pending.call();
    {
      std::lock_guard lock(mutex);
      pending.finished = true;
    }
    finished.notify_all();
  }

  std::mutex mutex;
  std::condition_variable finished;
  QObject* window = nullptr;
  std::uint64_t generation = 0;  // advances at each close
  QMetaObject::Connection closeOnDestroy;
};

UiCallGate::UiCallGate() : state_(std::make_unique<State>()) {}

UiCallGate::~UiCallGate() {
  Close();
}

void UiCallGate::Open(HWND window) {
  Close();
  QWidget* widget = qt::WidgetOf(window);
  if (widget == nullptr) return;
  std::lock_guard lock(state_->mutex);
  state_->window = widget;
  state_->closeOnDestroy = QObject::connect(widget, &QObject::destroyed, [this] { Close(); });
}

void UiCallGate::Close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->window == nullptr) return;
    QObject::disconnect(state_->closeOnDestroy);
    state_->window = nullptr;
    ++state_->generation;
  }
  state_->finished.notify_all();
}

bool UiCallGate::Run(const std::function<void()>& call) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.window == nullptr) return false;
  if (state.window->thread() == QThread::currentThread()) {
    lock.unlock();
    call();
    return true;
  }
  // Shared, so the queued functor still owns the record if the waiter has already returned after a
  // close.
  auto pending = std::make_shared<State::Pending>();
  pending->call = call;
  const std::uint64_t generation = state.generation;
  QMetaObject::invokeMethod(
      state.window, [&state, pending, generation] { state.Execute(*pending, generation); },
      Qt::QueuedConnection);
  state.finished.wait(lock, [&] { return pending->finished || state.generation != generation; });
  return pending->finished;
}

}  // namespace framework

// The updater's main dialog operated as a technician operates it, through its controls: Browse
// with the path typed into the file dialog, a port picked from the list, Update pressed, and the
// message boxes read and answered. It waits by running the event loop, so it may run inside the
// dialog's own modal loop (ovrin-demo) or beside a dialog shown without one (the tests).
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace instruments {

inline constexpr int kDriverPatienceMs = 10000;
// Long enough for the slowest failure: a silent device, six empty periods of 5.5 s after the port
// setup. The driver waits for events, so a good run never waits this long.
inline constexpr int kMessagePatienceMs = 60000;

// What the operator sees of the dialog.
struct DialogView {
  bool updateEnabled = false;
  bool browseEnabled = false;
  QString path;
  QString percent;
  int bar = 0;
};

// A message box as shown.
struct ShownBox {
  QString text;
  QString caption;
  bool stopIcon = false;
};

class DialogDriver {
 public:
  explicit DialogDriver(QWidget* dialog);

  // Browse, and the path typed into the file dialog's name box as a person types it; true once
  // the dialog shows the path.
  bool Browse(const std::string& path, int timeoutMs = kDriverPatienceMs);
  // -1 leaves the list without a selection.
  void SelectPort(int index);
  QString PortText() const;
  // Clicked from outside any timer slot, since a refusal's message box runs a modal loop.
  void PressUpdate();
  // The next message box, read (with `whileShown` run while it is up) and answered with OK;
  // nothing when none came within `timeoutMs`. `whileWaiting` runs at each turn of the wait.
  std::optional<ShownBox> NextMessage(int timeoutMs = kMessagePatienceMs,
                                      const std::function<void(const ShownBox&)>& whileShown = {},
                                      const std::function<void()>& whileWaiting = {});
  // Runs the event loop until `condition` holds; false when it did not within `timeoutMs`.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kDriverPatienceMs);
  // Closes the dialog as the window's close button does, from the event loop.
  void CloseLater();

  DialogView View() const;
  QWidget* Window() const { return dialog_; }
  // The control with the resource id `id`.
  QWidget* Control(int id) const;

 private:
  bool NothingInFront() const;
  void ClickLater(int id);

  QPointer<QWidget> dialog_;
};

// Runs `action` on the next visible modal widget that `matches` (the poll runs inside whatever
// modal loop is then running). The returned object stops waiting when destroyed.
std::unique_ptr<QTimer> OnNextModal(const std::function<bool(QWidget*)>& matches,
                                    std::function<void(QWidget*)> action);

template <class T>
std::unique_ptr<QTimer> OnNextModal(std::function<void(T*)> action) {
  return OnNextModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                     [action](QWidget* w) { action(qobject_cast<T*>(w)); });
}

}  // namespace instruments

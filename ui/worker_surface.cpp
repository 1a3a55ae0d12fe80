/*
 * Forwards each OperatorSurface call from the worker thread to the attached dialog on the UI
 * thread through a UiCallGate. Attach must run first, on the UI thread, to set the target and open
 * the gate on that window's handle. Text arguments are copied into std::string, so each forwarded
 * call owns its characters.
 */
#include "ui/worker_surface.h"

#include <string>

namespace ui {

void WorkerSurface::Attach(job::OperatorSurface& dialog, framework::CWnd& window) {
  // The target is set before the gate opens, so any call the gate runs finds it.
  dialog_ = &dialog;
  gate_.Open(window.GetSafeHwnd());
}

void WorkerSurface::Forward(const std::function<void(job::OperatorSurface&)>& call) {
  // The call is captured by value inside the closure the gate runs.
  gate_.Run([this, call] { call(*dialog_); });
}

void WorkerSurface::ShowOperatorMessage(const char* text) {
  Forward(
      [copy = std::string(text)](job::OperatorSurface& s) { s.ShowOperatorMessage(copy.c_str()); });
}

void WorkerSurface::EnableUpdateButton(bool enabled) {
  Forward([enabled](job::OperatorSurface& s) { s.EnableUpdateButton(enabled); });
}

void WorkerSurface::EnableBrowseButton(bool enabled) {
  Forward([enabled](job::OperatorSurface& s) { s.EnableBrowseButton(enabled); });
}

void WorkerSurface::SetProgressRange(std::uint32_t upper) {
  Forward([upper](job::OperatorSurface& s) { s.SetProgressRange(upper); });
}

void WorkerSurface::SetProgressPosition(std::uint32_t position) {
  Forward([position](job::OperatorSurface& s) { s.SetProgressPosition(position); });
}

void WorkerSurface::SetPercentText(const char* text) {
  Forward([copy = std::string(text)](job::OperatorSurface& s) { s.SetPercentText(copy.c_str()); });
}

}  // namespace ui

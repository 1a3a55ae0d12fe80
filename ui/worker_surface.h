// The operator surface that the worker thread holds for the life of the process. Each call is
// carried out on the UI thread by the dialog it is attached to, and holds the worker until done;
// once that dialog's window is gone, calls return at once and touch nothing. The worker is never
// stopped, so a program that starts it keeps its surface until the process ends.
#pragma once

#include "job/operator_surface.h"
#include "platform/framework/ui_call_gate.h"
#include "platform/framework/wnd.h"

namespace ui {

class WorkerSurface : public job::OperatorSurface {
 public:
  // UI thread: from now on calls reach `dialog`, as long as its `window` exists (it must now).
  void Attach(job::OperatorSurface& dialog, framework::CWnd& window);

  void ShowOperatorMessage(const char* text) override;
  void EnableUpdateButton(bool enabled) override;
  void EnableBrowseButton(bool enabled) override;
  void SetProgressRange(std::uint32_t upper) override;
  void SetProgressPosition(std::uint32_t position) override;
  void SetPercentText(const char* text) override;

 private:
  void Forward(const std::function<void(job::OperatorSurface&)>& call);

  framework::UiCallGate gate_;
  job::OperatorSurface* dialog_ = nullptr;  // used on the UI thread only, while the gate is open
};

}  // namespace ui

// The main dialog: package file, port list, Update, progress; the operator surface of the job
// code. The job's life, and the worker behind it, are the job service's.
#pragma once

#include <utility>

#include "job/job_service.h"
#include "job/operator_surface.h"
#include "platform/framework/dialog.h"
#include "ui/worker_surface.h"

namespace ui {

// What the main dialog works with beyond its own window: the job service, which starts the worker
// the first time a dialog starts it, and the surface through which that worker reaches whichever
// dialog is open. A program composes them once, at its entry, and keeps them until the process
// ends, since the worker holds the surface for that long; a test that starts no worker may keep
// them for a scope.
struct DialogParts {
  DialogParts(job::UpdateJob& job, job::JobEvents& events, job::WorkerStarter startWorker)
      : service(job, events, std::move(startWorker)) {}
  job::JobService service;
  WorkerSurface workerSurface;
};

// Shown when the events or the worker thread cannot be created; Update then stays disabled.
inline constexpr const char* kMsgServiceFailed =
    " The update service could not be started\n Please Restart";

// Where a `cx` x `cy` icon goes to stand centred in `client` (quotients truncated toward zero).
framework::CPoint CenteredIconOrigin(const framework::CRect& client, int cx, int cy);

class CUpdaterDialog : public framework::CDialog, public job::OperatorSurface {
 public:
  explicit CUpdaterDialog(DialogParts& parts, framework::CWnd* parent = nullptr);
  ~CUpdaterDialog() override;

  void ShowOperatorMessage(const char* text) override;
  void EnableUpdateButton(bool enabled) override;
  void EnableBrowseButton(bool enabled) override;
  void SetProgressRange(std::uint32_t upper) override;
  void SetProgressPosition(std::uint32_t position) override;
  void SetPercentText(const char* text) override;

  const framework::CString& FilePath() const { return filePath; }
  const framework::CProgressCtrl& ProgressBar() const { return progressBar; }

 protected:
  void DoDataExchange(framework::CDataExchange* dx) override;
  framework::BOOL OnInitDialog() override;
  bool OnWndMsg(const framework::Message& message, framework::LRESULT& result) override;

  void OnSysCommand(framework::UINT id, framework::LPARAM lParam);
  void OnPaint();
  framework::HICON OnQueryDragIcon();
  void OnBrowse();
  void OnUpdateFirmware();
  void OnTimer(framework::UINT_PTR timerId);
  void OnClose();

 private:
  static const framework::MessageMapEntry<CUpdaterDialog> kMessageMap[];

  framework::CStatic percentText;
  framework::CComboBox portCombo;
  framework::CProgressCtrl progressBar;
  framework::CString filePath;
  framework::HICON appIcon;

  job::JobService& service_;
  WorkerSurface& workerSurface_;
};

}  // namespace ui

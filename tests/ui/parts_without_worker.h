// The main dialog's parts over the process's job record with no worker behind them, for the tests
// and the picture program that look at the dialog itself: the debug strings are written as the
// program writes them, and starting the worker only reports `workerStarts`. No thread holds them,
// so they may live for a scope.
#pragma once

#include "job/debug_text.h"
#include "job/update_job.h"
#include "ui/updater_dialog.h"

namespace ui::testing {

struct PartsWithoutWorker {
  explicit PartsWithoutWorker(bool workerStarts = true)
      : dialog(job::TheUpdateJob(), debugText,
               [workerStarts](job::UpdateJob&, job::OperatorSurface&, job::JobEvents&) {
                 return workerStarts;
               }) {}

  job::DebugTextWriter debugText;
  DialogParts dialog;
};

}  // namespace ui::testing

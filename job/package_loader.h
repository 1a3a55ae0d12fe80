// The first stage of the Update command: loading the chosen package.
#pragma once

#include <string>

#include "job/job_events.h"
#include "job/operator_surface.h"
#include "job/update_job.h"

namespace job {

enum class LoadResult { Loaded, Refused };

// Opens the package at `path`, recognises its signature, finds the entry to send and decodes it
// into job.frameBuffer. Every refusal is reported through `surface`, closes the file and leaves
// packageLoaded 0; `events` hears why the file could not be opened, of the signature recognised
// and of the package loaded. A system error while positioning or reading throws
// platform::CFileException. The file is opened read-only with `sharing` (platform::CFile's share
// flags): the dialog shares it with nobody; a front end whose readers may share one package
// passes CFile::shareDenyWrite.
LoadResult LoadPackage(UpdateJob& job, const std::string& path, OperatorSurface& surface,
                       JobEvents& events, unsigned sharing = platform::CFile::modeRead);

}  // namespace job

// The resource script ui/updater.rc as data, generated from it at build time
// (cmake/resource_script.py): the templates, strings and icons the framework is given. The
// Windows build carries the same script compiled by windres, and its tests compare the two.
#pragma once

#include <span>

#include "platform/framework/dialog_template.h"
#include "platform/framework/icon.h"

namespace ui::resource_script {

struct StringResource {
  int id;
  const char* text;
};

std::span<const framework::DialogTemplate* const> Dialogs();
std::span<const framework::IconResource* const> Icons();
std::span<const StringResource> Strings();

}  // namespace ui::resource_script

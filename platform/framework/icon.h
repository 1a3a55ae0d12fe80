// Icons: a resource is an icon file (.ico) with a 32 x 32 and a 16 x 16 picture; loading one gives
// a handle that lives as long as the process, as icon handles loaded from resources do.
#pragma once

#include <span>

#include "platform/framework/types.h"

namespace framework {

struct IconResource {
  int id = 0;
  const char* name = "";                     // what a screen reader calls the picture
  std::span<const unsigned char> file = {};  // the icon file, as the resource script names it
};

// Loads the icon once and hands out the same handle afterwards, at the system's standard icon
// size; the Windows body loads the program's own resource `id`. UI thread only.
HICON LoadIcon(const IconResource& resource);

}  // namespace framework

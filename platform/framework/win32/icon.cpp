// The Windows body of the icons: the program's own icon resources, at the system's icon size.
#include "platform/framework/icon.h"

#include <map>

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {

HICON LoadIcon(const IconResource& resource) {
  static std::map<int, ::HICON> loaded;
  ::HICON& icon = loaded[resource.id];
  if (icon == nullptr) {
    icon = static_cast<::HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                             MAKEINTRESOURCEW(resource.id), IMAGE_ICON, 0, 0,
                                             LR_DEFAULTSIZE | LR_SHARED));
  }
  return win32::Ours(icon);
}

}  // namespace framework

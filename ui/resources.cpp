/*
 * Looks up the main and About dialog templates, the application icon and the strings by resource
 * id in the tables generated from the resource script, and returns references into those tables.
 */
#include "ui/resources.h"

#include <algorithm>

#include "ui/resource.h"
#include "ui/resource_script.h"

namespace ui {
namespace {

// Returns the first item, in table order, whose id equals `id`.
template <class T>
const T& Find(std::span<const T* const> all, int id) {
  return **std::find_if(all.begin(), all.end(), [id](const T* item) { return item->id == id; });
}

}  // namespace

const framework::DialogTemplate& MainDialogTemplate() {
  return Find(resource_script::Dialogs(), IDD_MAIN);
}
const framework::DialogTemplate& AboutDialogTemplate() {
  return Find(resource_script::Dialogs(), IDD_ABOUT);
}
const framework::IconResource& AppIconResource() {
  return Find(resource_script::Icons(), IDI_APP);
}

framework::CString LoadResourceString(int id) {
  const auto strings = resource_script::Strings();
  const auto found =
      std::find_if(strings.begin(), strings.end(),
                   [id](const resource_script::StringResource& s) { return s.id == id; });
  // An id absent from the table yields an empty string, which OnInitDialog takes as "add no About
  // entry".
  return found == strings.end() ? framework::CString() : framework::CString(found->text);
}

}  // namespace ui

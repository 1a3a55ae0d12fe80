// An icon handle of the Qt body: the pictures of an icon file.
#pragma once

#include <QIcon>

#include "platform/framework/icon.h"

namespace framework {

class IconObject {
 public:
  explicit IconObject(const IconResource& resource);
  const QIcon& icon() const { return icon_; }

 private:
  QIcon icon_;
};

}  // namespace framework

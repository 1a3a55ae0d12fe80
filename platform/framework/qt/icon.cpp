/*
 * Loads icon resources into Qt. Each picture of the resource's icon file is added to one QIcon
 * held by an IconObject, and a pointer to that object is the HICON. IconPicture lets the QIcon
 * produce a picture of the size asked for.
 */
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPixmap>
#include <map>
#include <memory>

#include "platform/framework/qt/handles.h"
#include "platform/framework/qt/icon_object.h"

namespace framework {

// Every picture of the icon file, read with Qt's own reader of the format.
IconObject::IconObject(const IconResource& resource) {
  // fromRawData copies nothing, so the reader works directly on resource.file's bytes.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.file.data()),
                                             static_cast<qsizetype>(resource.file.size()));
  QBuffer file(&bytes);
  QImageReader reader(&file, "ico");
  // The loop stops at the first image the reader cannot jump to.
  for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
    icon_.addPixmap(QPixmap::fromImage(reader.read()));
  }
}

HICON LoadIcon(const IconResource& resource) {
  // Each resource address gets one IconObject, kept until exit, so loading the same resource again
  // returns the same handle.
  static std::map<const IconResource*, std::unique_ptr<IconObject>> loaded;
  auto& slot = loaded[&resource];
  if (!slot) slot = std::make_unique<IconObject>(resource);
  return slot.get();
}

namespace qt {

QPixmap IconPicture(HICON icon, int size) {
  return icon == nullptr ? QPixmap() : icon->icon().pixmap(size, size);
}

}  // namespace qt
}  // namespace framework

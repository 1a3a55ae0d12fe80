/*
 * Turns a dialog template's font into a Qt font and measures the dialog units that font gives.
 * DialogFont swaps the face named by kSystemChineseFace for the installed one and converts points
 * to pixels, and UnitsOf hands the advance of kBaseLetters and the line height to
 * DialogUnits::FromFont.
 */
#include "platform/framework/qt/dialog_font.h"

#include <QFontMetrics>
#include <cmath>
#include <string_view>

namespace framework::qt {
namespace {

constexpr std::string_view kSystemChineseFace = "新細明體";
constexpr const char* kInstalledChineseFace = "AR PL UMing TW";
constexpr int kDotsPerInch = 96;
constexpr int kPointsPerInch = 72;

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
  const bool systemFace = dialog.fontName == kSystemChineseFace;
  QFont font(QString::fromUtf8(systemFace ? kInstalledChineseFace : dialog.fontName));
  // Points become pixels at 96/72, rounded to the nearest: 9 points give 12 pixels, and 8 points
  // give 10.67, which rounds to 11.
  font.setPixelSize(static_cast<int>(
      std::lround(static_cast<double>(dialog.fontPointSize * kDotsPerInch) / kPointsPerInch)));
  return font;
}

DialogUnits UnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  return DialogUnits::FromFont(metrics.horizontalAdvance(QString::fromLatin1(kBaseLetters)),
                               metrics.height());
}

}  // namespace framework::qt

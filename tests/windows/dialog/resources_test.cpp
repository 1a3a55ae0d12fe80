// What windres made of ui/updater.rc in ovrin-update.exe against what the framework is given from
// the same script (ui::resource_script): every dialog field by field, the combo box's initial
// items, the string table and the icon's pictures; and the program's version and manifest.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ui/resource_script.h"

// the system's headers, after every other include:
// clang-format off
#include "platform/win32/windows_p.h"
// clang-format on

namespace {

using framework::ControlTemplate;
using framework::DialogTemplate;

// The updater's file, loaded as data: its resources, and none of its code.
class ProgramResources {
 public:
  ProgramResources()
      : module_(LoadLibraryExW(OVRIN_UPDATER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~ProgramResources() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ProgramResources(const ProgramResources&) = delete;
  ProgramResources& operator=(const ProgramResources&) = delete;

  // `type`: the system's RT_ numbers, which it names in its narrow form.
  std::vector<unsigned char> Data(LPCSTR type, int id) const {
    // A missing resource gives an empty vector, which callers read as absent.
    const HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return {};
    const auto* bytes =
        static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    // The range constructor copies the bytes, so the vector stays valid after FreeLibrary.
    return {bytes, bytes + SizeofResource(module_, found)};
  }
  std::wstring String(int id) const {
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the string inside the module and
    // returns its length; that string has no terminating zero, hence the explicit length.
    const int length =
        LoadStringW(module_, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
  }
  bool Loaded() const { return module_ != nullptr; }

 private:
  HMODULE module_;
};

// Class names are the same in any case.
std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Reads a compiled dialog template (DLGTEMPLATE or DLGTEMPLATEEX) into the framework's form.
class TemplateReader {
 public:
  explicit TemplateReader(const std::vector<unsigned char>& data) : data_(data) {}

  struct Control {
    int id;
    std::string className;
    std::string text;
    int iconId;  // the text's ordinal, 0 when it is a string
    int x, y, width, height;
    DWORD style, exStyle;
  };
  struct Dialog {
    std::string caption, face;
    int points, width, height;
    DWORD style, exStyle;
    std::vector<Control> controls;
  };

  Dialog Read() {
    Dialog dialog{};
    // An extended template starts with the words 1 and 0xFFFF, while a plain DLGTEMPLATE starts
    // with its style DWORD. Both Word calls advance at_, and && skips the second call when the
    // first word is not 1, so at_ is reset to read from the start in either case.
    const bool extended = Word() == 1 && Word() == 0xFFFF;
    at_ = 0;
    if (extended) {
      Skip(8);  // version, signature, help id
      dialog.exStyle = Dword();
      dialog.style = Dword();
    } else {
      dialog.style = Dword();
      dialog.exStyle = Dword();
    }
    const int count = Word();
    Skip(4);  // x, y
    dialog.width = Short();
    dialog.height = Short();
    // Menu and class are each either 0xFFFF plus an ordinal word or a zero-ended UTF-16 string;
    // neither is compared.
    SkipNameOrOrdinal();  // menu
    SkipNameOrOrdinal();  // class
    dialog.caption = Text();
    // The point size and face are read unconditionally, which requires DS_SETFONT in the style of
    // every script dialog; otherwise these words would belong to the first control.
    dialog.points = Word();
    if (extended) Skip(4);  // weight, italic, character set
    dialog.face = Text();
    for (int i = 0; i < count; ++i) {
      Align(4);
      Control control{};
      if (extended) {
        Skip(4);  // help id
        control.exStyle = Dword();
        control.style = Dword();
      } else {
        control.style = Dword();
        control.exStyle = Dword();
      }
      control.x = Short();
      control.y = Short();
      control.width = Short();
      control.height = Short();
      // The plain form's 16-bit id is read signed, so 0xFFFF gives -1; the test narrows the
      // extended form's 32-bit id to int16 so that both forms compare alike.
      control.id = extended ? static_cast<int>(Dword()) : static_cast<std::int16_t>(Word());
      control.className = ClassName();
      // The text is either 0xFFFF followed by an ordinal, such as the icon id of an icon control,
      // or a string.
      if (Peek() == 0xFFFF) {
        Skip(2);
        control.iconId = Word();
      } else {
        control.text = Text();
      }
      // The creation-data word counts the bytes that follow it; 0 skips nothing.
      Skip(Word());  // creation data
      dialog.controls.push_back(control);
    }
    return dialog;
  }

 private:
  WORD Peek() const {
    WORD value = 0;
    std::memcpy(&value, data_.data() + at_, 2);
    return value;
  }
  WORD Word() {
    const WORD value = Peek();
    at_ += 2;
    return value;
  }
  int Short() { return static_cast<std::int16_t>(Word()); }
  DWORD Dword() {
    std::uint32_t value = 0;
    std::memcpy(&value, data_.data() + at_, 4);
    at_ += 4;
    return value;
  }
  void Skip(std::size_t bytes) { at_ += bytes; }
  // Rounds up to a multiple of `boundary`: at_ 18 with 4 gives (18 + 3) / 4 * 4 = 20, and 20 stays
  // 20.
  void Align(std::size_t boundary) { at_ = (at_ + boundary - 1) / boundary * boundary; }
  std::string Text() {
    std::wstring text;
    for (WORD c = Word(); c != 0; c = Word()) text.push_back(static_cast<wchar_t>(c));
    return Utf8(text);
  }
  void SkipNameOrOrdinal() {
    if (Peek() == 0xFFFF) {
      Skip(4);
    } else {
      Text();
    }
  }
  // The class: its name, or the framework's name of the system's ordinal; upper case.
  std::string ClassName() {
    if (Peek() != 0xFFFF) return Upper(Text());
    Skip(2);
    switch (Word()) {
      case 0x80:
        return framework::kButtonClass;
      case 0x81:
        return framework::kEditClass;
      case 0x82:
        return framework::kStaticClass;
      case 0x85:
        return framework::kComboBoxClass;
      default:
        return "?";
    }
  }
  static std::string Utf8(const std::wstring& text) {
    // Each UTF-16 unit becomes at most 3 UTF-8 bytes, and a surrogate pair's 2 units become 4, so
    // size times 3 always suffices; the string is then trimmed to the written length.
    std::string utf8(text.size() * 3, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(std::max(length, 0)));
    return utf8;
  }

  // This member is a reference, so the reader must not outlive the vector it was built from.
  const std::vector<unsigned char>& data_;
  std::size_t at_ = 0;
};

// The compiled DLGINIT items: control id and string, in order.
std::vector<std::pair<int, std::string>> InitialItems(const std::vector<unsigned char>& data) {
  std::vector<std::pair<int, std::string>> items;
  // Each DLGINIT entry is a WORD control id, a WORD message, a DWORD byte length, then that many
  // bytes of text including its terminating zero; the loop needs the 8-byte header to fit.
  for (std::size_t at = 0; at + 8 <= data.size();) {
    WORD control = 0;
    std::uint32_t length = 0;
    std::memcpy(&control, data.data() + at, 2);
    std::memcpy(&length, data.data() + at + 4, 4);
    if (control == 0) break;
    items.emplace_back(control, std::string(reinterpret_cast<const char*>(data.data() + at + 8),
                                            length > 0 ? length - 1 : 0));
    at += 8 + length;
  }
  return items;
}

class CompiledResources : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program_.Loaded()) << "cannot load the updater's file"; }
  ProgramResources program_;
};

TEST_F(CompiledResources, DialogsAreTheScriptsFieldByField) {
  for (const DialogTemplate* dialog : ui::resource_script::Dialogs()) {
    SCOPED_TRACE("dialog " + std::to_string(dialog->id));
    // RT_DIALOG ids are the script's dialog ids; an empty result means the program lacks that
    // dialog.
    const std::vector<unsigned char> data = program_.Data(RT_DIALOG, dialog->id);
    ASSERT_FALSE(data.empty());
    const TemplateReader::Dialog compiled = TemplateReader(data).Read();
    EXPECT_EQ(compiled.caption, dialog->caption);
    EXPECT_EQ(compiled.face, dialog->fontName);
    EXPECT_EQ(compiled.points, dialog->fontPointSize);
    EXPECT_EQ(compiled.width, dialog->width);
    EXPECT_EQ(compiled.height, dialog->height);
    EXPECT_EQ(compiled.style, dialog->style);
    EXPECT_EQ(compiled.exStyle, dialog->exStyle);
    // A count mismatch ends the test here, so the indexed loop below never reads past the compiled
    // controls.
    ASSERT_EQ(compiled.controls.size(), dialog->controls.size());
    for (std::size_t i = 0; i < dialog->controls.size(); ++i) {
      SCOPED_TRACE("control " + std::to_string(i));
      const ControlTemplate& control = dialog->controls[i];
      const TemplateReader::Control& seen = compiled.controls[i];
      EXPECT_EQ(static_cast<std::int16_t>(seen.id), control.id);
      EXPECT_EQ(seen.className, Upper(control.className));
      EXPECT_EQ(seen.text, control.text);
      // A control with an icon has an ordinal in place of text, so the reader's iconId is 0
      // exactly when the script gives no icon.
      EXPECT_EQ(seen.iconId, control.icon != nullptr ? control.icon->id : 0);
      EXPECT_EQ(seen.x, control.x);
      EXPECT_EQ(seen.y, control.y);
      EXPECT_EQ(seen.width, control.width);
      EXPECT_EQ(seen.height, control.height);
      EXPECT_EQ(seen.style, control.style);
      EXPECT_EQ(seen.exStyle, control.exStyle);
    }

    std::vector<std::pair<int, std::string>> given;
    for (const ControlTemplate& control : dialog->controls) {
      for (const char* item : control.initItems) given.emplace_back(control.id, item);
    }
    // Resource type 240 holds the DLGINIT data of the dialog with the same id; when there is none,
    // Data returns empty and InitialItems gives an empty list, which matches an empty `given`.
    EXPECT_EQ(InitialItems(program_.Data(MAKEINTRESOURCEA(240), dialog->id)), given);
  }
}

TEST_F(CompiledResources, StringsAndIconAreTheScripts) {
  for (const ui::resource_script::StringResource& string : ui::resource_script::Strings()) {
    const std::wstring compiled = program_.String(string.id);
    std::string text(compiled.size() * 3, '\0');
    text.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, compiled.data(), static_cast<int>(compiled.size()),
                            text.data(), static_cast<int>(text.size()), nullptr, nullptr)));
    EXPECT_EQ(text, string.text) << "string " << string.id;
  }
  // Each picture of the icon file is one RT_ICON of the program, byte for byte.
  for (const framework::IconResource* icon : ui::resource_script::Icons()) {
    const std::vector<unsigned char> group = program_.Data(RT_GROUP_ICON, icon->id);
    const auto file = icon->file;
    WORD count = 0;
    // In the icon file's header, the picture count is the WORD at offset 4, and the 16-byte
    // directory entries follow from offset 6.
    std::memcpy(&count, file.data() + 4, 2);
    // The compiled RT_GROUP_ICON has the same 6-byte header but 14-byte entries, since a resource
    // id replaces the file offset: 3 pictures give 6 + 42 = 48 bytes.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    for (WORD i = 0; i < count; ++i) {
      std::uint32_t size = 0, offset = 0;
      // In a file entry, bytes 8 to 11 give the picture's size and bytes 12 to 15 its offset; in a
      // group entry, the WORD at 12 is the RT_ICON id that holds the picture.
      std::memcpy(&size, file.data() + 6 + 16 * i + 8, 4);
      std::memcpy(&offset, file.data() + 6 + 16 * i + 12, 4);
      WORD picture = 0;
      std::memcpy(&picture, group.data() + 6 + 14 * i + 12, 2);
      const std::vector<unsigned char> compiled = program_.Data(RT_ICON, picture);
      EXPECT_EQ(compiled,
                std::vector<unsigned char>(file.begin() + offset, file.begin() + offset + size))
          << "picture " << i;
    }
  }
}

TEST_F(CompiledResources, ProgramCarriesItsVersionAndManifest) {
  std::vector<unsigned char> version(GetFileVersionInfoSizeW(OVRIN_UPDATER_PATH, nullptr));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(OVRIN_UPDATER_PATH, 0, static_cast<DWORD>(version.size()),
                                  version.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(7, 0));  // .0.7
  wchar_t* product = nullptr;
  // The block name is the language id followed by the code page, four hex digits each; the query
  // fails if the program's string table uses another pair.
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\StringFileInfo\\040404B0\\ProductName",
                             reinterpret_cast<void**>(&product), &size));
  EXPECT_STREQ(product, L"Ovrin Controller Firmware Update AP");

  // The manifest is resource 1 of RT_MANIFEST; its text is searched for the Common Controls 6
  // dependency and for the PerMonitorV2 DPI awareness value.
  const std::vector<unsigned char> manifest = program_.Data(RT_MANIFEST, 1);
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2<"), std::string::npos);
}

}  // namespace

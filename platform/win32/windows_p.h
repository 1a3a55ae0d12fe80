// The one door to <windows.h> in the Windows bodies. Include it after every other include: the
// system's header defines as macros most names of platform/win32_types.h (TRUE, INFINITE,
// INVALID_HANDLE_VALUE, ERROR_*, PURGE_*, ...), which would otherwise rewrite our declarations.
// After it, the system's types are named with a leading :: (::HANDLE, ::DCB, ::OVERLAPPED) and our
// own unqualified, inside namespace win. The macros' values equal ours, except the system's
// INVALID_HANDLE_VALUE (a pointer), named below.
#pragma once

#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The system's INVALID_HANDLE_VALUE, made outside namespace win, where the macro's HANDLE would be
// ours.
inline const ::HANDLE kSystemInvalidHandle = INVALID_HANDLE_VALUE;

namespace win::detail {

// UTF-8 (the layer's paths and names) as the system's wide text; empty when `text` is empty or not
// UTF-8.
inline std::wstring WideText(std::string_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

// The system's wide text as UTF-8; a lone surrogate reads as U+FFFD.
inline std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace win::detail

/*
 * Compares names ignoring case through CompareStringOrdinal, after widening the UTF-8 text to
 * UTF-16.
 */
#include "platform/file_names.h"

#include "platform/windows_text_win.h"

namespace upd::platform {

bool has_windows_name_rules() { return true; }

int compare_file_names(std::string_view a, std::string_view b) {
  const std::wstring x = win::wide(a);
  const std::wstring y = win::wide(b);
  // TRUE asks for case to be ignored, so "A.txt" and "a.TXT" compare equal.
  const int result = ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                            static_cast<int>(y.size()), TRUE);
  return result - CSTR_EQUAL;  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN are 1, 2, 3
}

}  // namespace upd::platform

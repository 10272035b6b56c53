// UTF-8 validity, as the format and the engine need it for names and text files.
#pragma once

#include <string_view>

namespace upd::format {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

}  // namespace upd::format

// Writes the indented JSON form of the release records: two spaces per level, one
// member or item per line, ": " after each key, empty containers as {} and [], and
// one line feed after the last closing bracket. Texts are written as UTF-8 with only
// '"', '\' and control characters escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts an object member; the next call writes its value.
  void key(std::string_view name);
  void text(std::string_view value);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();
  // text() and number() of a value that may be missing: null when it is.
  void text_or_null(const std::optional<std::string>& value);
  void number_or_null(const std::optional<std::uint64_t>& value);

  // The document. Fails with "text of '{}' is not valid UTF-8" naming the key of the
  // first text that is not UTF-8 (such a text could not be read back).
  [[nodiscard]] Result<std::string> finish();

 private:
  void begin_value();
  void open(char bracket);
  void close(char bracket);
  void indent(std::size_t level);
  void quoted(std::string_view value);

  std::string out_;
  std::vector<std::size_t> counts_;  // items written so far in each open container
  bool after_key_ = false;
  std::string current_key_;
  std::string bad_text_key_;
  bool bad_text_ = false;
};

}  // namespace upd::format

/*
 * Builds indented JSON text step by step in one string: callers open containers, write keys and
 * values in order, then take the text from finish(). A stack of per-container item counts sets
 * separators and indentation. begin_value writes a comma before every item but the first, then a
 * line feed and two spaces per open level, and after_key_ keeps a value on its key's line. Texts
 * that are not UTF-8 are still written, but the first one's key is kept and makes finish() fail.
 */
#include "format/json_writer.h"

#include <fmt/format.h>

#include "format/utf8.h"

namespace upd::format {

void JsonWriter::indent(std::size_t level) { out_.append(level * 2, ' '); }

void JsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The post-increment lets the first item see 0 and skip the comma. A third member at depth 2
  // gets ",\n" and four spaces.
  if (counts_.back()++ > 0) out_ += ',';
  out_ += '\n';
  indent(counts_.size());
}

void JsonWriter::open(char bracket) {
  begin_value();
  out_ += bracket;
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const bool empty = counts_.back() == 0;
  counts_.pop_back();
  if (!empty) {
    out_ += '\n';
    indent(counts_.size());
  }
  out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  begin_value();
  quoted(name);
  out_ += ": ";
  after_key_ = true;
  // The last key written is kept, so a bad text inside an array is reported under the array's key.
  current_key_.assign(name);
}

void JsonWriter::quoted(std::string_view value) {
  out_ += '"';
  for (const char c : value) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out_ += c;
    }
  }
  out_ += '"';
}

void JsonWriter::text(std::string_view value) {
  begin_value();
  if (!bad_text_ && !is_valid_utf8(value)) {
    bad_text_ = true;
    bad_text_key_ = current_key_;
  }
  quoted(value);
}

void JsonWriter::number(std::uint64_t value) {
  begin_value();
  out_ += fmt::format("{}", value);
}

void JsonWriter::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  begin_value();
  out_ += "null";
}

void JsonWriter::text_or_null(const std::optional<std::string>& value) {
  if (value)
    text(*value);
  else
    null();
}

void JsonWriter::number_or_null(const std::optional<std::uint64_t>& value) {
  if (value)
    number(*value);
  else
    null();
}

Result<std::string> JsonWriter::finish() {
  if (bad_text_) return fail(fmt::format("text of '{}' is not valid UTF-8", bad_text_key_));
  out_ += '\n';
  return std::move(out_);
}

}  // namespace upd::format

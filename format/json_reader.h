// A strict reader for the JSON documents of the update format (feeds, manifests,
// release notes, the installed record). It builds a small tree that keeps what the
// record binders need to be exact:
//   - numbers keep the literal as written, so "1", "1.0", "1e0" and "-0" stay apart;
//   - objects keep every member in document order, repeated keys included, with the
//     position of each key, so a binder can report a repeated key by name;
//   - every value knows its line and column (1-based; columns count bytes).
//
// Document rules: UTF-8 text holding exactly one JSON value, optionally surrounded by
// JSON whitespace (space, tab, line feed, carriage return). A byte-order mark is not
// skipped. Containers nest at most kMaxJsonDepth levels deep (the top-level value is
// level 1). Strings must be valid UTF-8 without raw control characters; \u escapes
// must pair surrogates. Numbers follow the JSON grammar exactly.
//
// Failure text: "<problem> at line L, column C". Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

inline constexpr int kMaxJsonDepth = 128;

struct JsonMember;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string text;                // String: the decoded text; Number: the literal as written
  std::vector<JsonValue> items;    // Array
  std::vector<JsonMember> members; // Object, in document order, repeats kept
};

struct JsonMember {
  std::string key;
  std::uint32_t line = 0;  // position of the key's opening quote
  std::uint32_t column = 0;
  JsonValue value;
};

// Reads a whole document. Fails with "<problem> at line L, column C".
[[nodiscard]] Result<JsonValue> read_json(std::string_view document);

// "null", "boolean", "number", "string", "array" or "object", for messages.
std::string_view json_kind_name(JsonValue::Kind kind);

// " at line L, column C" for a value, appended to a problem text.
std::string json_position(std::uint32_t line, std::uint32_t column);

}  // namespace upd::format

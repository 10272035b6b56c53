/*
 * Parses a JSON document into a JsonValue tree by recursive descent in Reader, which walks the
 * text with a byte position, a line number and the offset where that line starts. Each value, key
 * and error therefore carries a 1-based line and a byte column. document() reads one value and
 * rejects anything but whitespace after it. value() picks object, array, string, literal or number
 * from the first byte, and containers pass a depth that enter() checks against kMaxJsonDepth.
 * Every failure message ends with the json_position text.
 */
#include "format/json_reader.h"

#include <fmt/format.h>

#include "format/utf8.h"

namespace upd::format {

namespace {

// Recursive descent over the bytes. Recursion depth is bounded by kMaxJsonDepth, so
// hostile nesting cannot exhaust the stack.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  Result<JsonValue> document() {
    skip_whitespace();
    JsonValue root;
    // The top-level value starts at depth 0 and opening a container passes depth + 1, so the
    // outermost container is checked at level 1. With 129 nested '[' the 129th bracket fails.
    if (auto r = value(root, 0); !r) return tl::unexpected(std::move(r).error());
    skip_whitespace();
    // For "1 2" this fails at column 3, after the whitespace has been skipped.
    if (pos_ != doc_.size()) return problem("text after the top-level value");
    return root;
  }

 private:
  using Status = Result<void>;

  tl::unexpected<Error> problem(std::string_view what) const {
    return problem_at(what, line_, column());
  }
  static tl::unexpected<Error> problem_at(std::string_view what, std::uint32_t line, std::uint32_t column) {
    return fail(fmt::format("{}{}", what, json_position(line, column)));
  }

  // Columns count bytes, so a two-byte UTF-8 character advances the column by 2. With pos_ 10 and
  // line_start_ 7 the column is 4.
  std::uint32_t column() const { return static_cast<std::uint32_t>(pos_ - line_start_ + 1); }
  bool at_end() const { return pos_ >= doc_.size(); }
  // There is no bounds check here: every caller tests at_end() first.
  char peek() const { return doc_[pos_]; }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      // Only a line feed starts a new line, so "\r\n" counts as one line break.
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  tl::unexpected<Error> unexpected_here() const {
    if (at_end()) return problem("unexpected end of document");
    const auto byte = static_cast<unsigned char>(peek());
    // Printable ASCII other than space is quoted as a character. Other bytes are given in hex, so
    // 0xC3 gives "unexpected byte 0xC3".
    if (byte >= 0x21 && byte < 0x7F) return problem(fmt::format("unexpected character '{}'", peek()));
    return problem(fmt::format("unexpected byte 0x{:02X}", byte));
  }

  Status value(JsonValue& out, int depth) {
    // The position is stored before dispatch, so it names the value's first byte: the opening
    // bracket, the quote or the sign.
    out.line = line_;
    out.column = column();
    if (at_end()) return unexpected_here();
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = JsonValue::Kind::String;
        return string(out.text);
      // Only the first letter selects the case and literal() checks the whole word, so "tru" fails
      // with "invalid literal". For 'f', boolean keeps its default false.
      case 't':
        out.kind = JsonValue::Kind::Boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::Boolean;
        return literal("false");
      case 'n':
        out.kind = JsonValue::Kind::Null;
        return literal("null");
      default:
        // A leading '+' or '.' is not a number start and falls through to unexpected_here.
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          out.kind = JsonValue::Kind::Number;
          return number(out.text);
        }
        return unexpected_here();
    }
  }

  Status literal(std::string_view word) {
    // substr stops at the end of the text, so a word cut short at the end compares unequal instead
    // of reading past it.
    if (doc_.substr(pos_, word.size()) != word) return problem("invalid literal");
    pos_ += word.size();
    return {};
  }

  Status enter(int depth) const {
    // The check runs before the bracket is consumed, so the error column points at the bracket
    // that is one level too deep.
    if (depth > kMaxJsonDepth) return problem(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
    return {};
  }

  Status object(JsonValue& out, int depth) {
    if (auto r = enter(depth); !r) return r;
    out.kind = JsonValue::Kind::Object;
    ++pos_;  // '{'
    skip_whitespace();
    // Handles "{}" only. After a ',' the loop demands a key, so {"a":1,} fails with "expected a
    // key string".
    if (!at_end() && peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (at_end() || peek() != '"') return at_end() ? unexpected_here() : problem("expected a key string");
      // Members are appended in document order and repeated keys are not checked here.
      JsonMember& member = out.members.emplace_back();
      member.line = line_;
      member.column = column();
      if (auto r = string(member.key); !r) return r;
      skip_whitespace();
      if (at_end() || peek() != ':') return at_end() ? unexpected_here() : problem("expected ':' after a key");
      ++pos_;
      skip_whitespace();
      // The depth is passed on unchanged: a member's value sits in this object's level, and a
      // nested container adds one inside value().
      if (auto r = value(member.value, depth); !r) return r;
      auto more = next_item('}', "expected ',' or '}' in an object");
      if (!more) return tl::unexpected(std::move(more).error());
      if (!*more) return {};
    }
  }

  // After a container's item: true on ',' (another item follows), false on the
  // closing bracket.
  Result<bool> next_item(char close, std::string_view otherwise) {
    skip_whitespace();
    if (at_end()) return unexpected_here();
    const char c = peek();
    if (c != ',' && c != close) return problem(otherwise);
    ++pos_;
    skip_whitespace();
    // Whitespace after the separator is skipped here, so the caller's next key or value check
    // starts on a non-space byte.
    return c == ',';
  }

  Status array(JsonValue& out, int depth) {
    if (auto r = enter(depth); !r) return r;
    out.kind = JsonValue::Kind::Array;
    ++pos_;  // '['
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      // The item is parsed in place in the new slot. "[1,]" fails inside value() with "unexpected
      // character ']'".
      if (auto r = value(out.items.emplace_back(), depth); !r) return r;
      auto more = next_item(']', "expected ',' or ']' in an array");
      if (!more) return tl::unexpected(std::move(more).error());
      if (!*more) return {};
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Status number(std::string& out) {
    const std::size_t start = pos_;
    // Every number error reports this start column, so "01" is reported at the column of '0', not
    // of '1'.
    const std::uint32_t start_column = column();
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && is_digit(peek())) ++pos_;
      return pos_ - from;
    };
    auto invalid = [&] { return problem_at("invalid number", line_, start_column); };
    if (peek() == '-') ++pos_;
    if (at_end() || !is_digit(peek())) return invalid();
    if (peek() == '0') {
      ++pos_;
      // "0" and "-0" pass; "01" and "-01" fail.
      if (!at_end() && is_digit(peek())) return invalid();  // leading zero
    } else {
      digits();
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      // The fraction needs at least one digit, so "1." and "1.e5" fail.
      if (digits() == 0) return invalid();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return invalid();
    }
    // The literal is kept byte for byte with no conversion, which keeps "1", "1.0" and "1e0"
    // apart.
    out.assign(doc_.substr(start, pos_ - start));
    return {};
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u"; pos_ is on the first digit.
  Result<std::uint32_t> hex4() {
    if (doc_.size() - pos_ < 4) return problem("invalid \\u escape");
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(doc_[pos_ + static_cast<std::size_t>(i)]);
      if (v < 0) return problem("invalid \\u escape");
      // For "00e9" the loop gives 0, 0, 14, then 14*16+9 = 233.
      unit = unit * 16 + static_cast<std::uint32_t>(v);
    }
    pos_ += 4;
    return unit;
  }

  // Encodes by code point range. For example 0xE9 becomes 0xC3 (0xC0|3) followed by 0xA9
  // (0x80|0x29).
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Only a surrogate pair yields a code point here, at most 0x10FFFF, so four bytes always
      // suffice.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Status escape(std::string& out) {
    // pos_ is on the character after the backslash.
    if (at_end()) return unexpected_here();
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default:
        // Steps back so the error column points at the letter after the backslash.
        --pos_;
        return problem("invalid escape in a string");
    }
    auto first = hex4();
    if (!first) return tl::unexpected(std::move(first).error());
    std::uint32_t cp = *first;
    // A low surrogate cannot start a pair, so a lone one is rejected.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return problem("unpaired surrogate in a \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (doc_.substr(pos_, 2) != "\\u") return problem("unpaired surrogate in a \\u escape");
      pos_ += 2;
      auto second = hex4();
      if (!second) return tl::unexpected(std::move(second).error());
      if (*second < 0xDC00 || *second > 0xDFFF) return problem("unpaired surrogate in a \\u escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  Status string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      // Copy the run of plain bytes at once, checking it is UTF-8.
      const std::size_t run_start = pos_;
      while (!at_end()) {
        const auto byte = static_cast<unsigned char>(peek());
        // Stops at a quote, a backslash, a byte below 0x20 or the end. Bytes of 0x80 and above are
        // copied as part of the run and checked by is_valid_utf8.
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++pos_;
      }
      const std::string_view run = doc_.substr(run_start, pos_ - run_start);
      if (!is_valid_utf8(run)) {
        // The position is reset so the error column names the start of the bad run, not the bad
        // byte itself.
        pos_ = run_start;
        return problem("invalid UTF-8 in a string");
      }
      out.append(run);
      if (at_end()) return problem("unterminated string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return {};
      }
      // Only a byte below 0x20 gets here, so a raw tab or line feed inside a string is rejected.
      if (c != '\\') return problem("control character in a string");
      ++pos_;
      // escape() appends the decoded bytes; the loop then copies the next plain run.
      if (auto r = escape(out); !r) return r;
    }
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  // Byte offset of the first byte of the current line, used by column().
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
};

}  // namespace

// A new Reader is made for each call, so calls share no state.
Result<JsonValue> read_json(std::string_view document) { return Reader(document).document(); }

std::string_view json_kind_name(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Boolean: return "boolean";
    case JsonValue::Kind::Number: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  // Reached only for a Kind value outside the listed enumerators.
  return "value";
}

std::string json_position(std::uint32_t line, std::uint32_t column) {
  return fmt::format(" at line {}, column {}", line, column);
}

}  // namespace upd::format

// The common rules by which a JSON value becomes a release record; used by the
// feed, manifest and release-notes parsers.
//
//   - A record is an object, or an array of its field values in field order. The
//     array form must hold exactly as many values as the record has fields, except
//     that records with defaults for every field (min_array_size < field count)
//     accept fewer, the missing trailing fields taking their defaults.
//   - Extension fields (optional fields added after a record's first layout, listed
//     after its original fields) are read from the object form only: the array form
//     keeps its original field count, so documents readable by older programs stay
//     readable and the array form means the same to every reader.
//   - Keys match exactly. Undefined keys are ignored whatever their value, repeated
//     ones included. A defined key given twice fails naming the key.
//   - A required field that is absent fails naming the key; null is accepted only
//     for optional fields, where it means the same as absent.
//   - Unsigned fields take plain decimal integer literals in range: no sign, no
//     fraction, no exponent.
//
// Failure texts name the key and end with " at line L, column C".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/json_reader.h"
#include "platform/result.h"

namespace upd::format {

struct RecordShape {
  std::string_view name;  // the record's type name, for messages
  std::span<const std::string_view> keys;  // in field order
  std::size_t min_array_size;  // fewest values the array form may hold
  std::size_t array_size = 0;  // most values the array form may hold; 0: every field
};

class RecordFields {
 public:
  static constexpr std::size_t kMaxFields = 12;

  // Finds the field values of `record`. `key` is the key under which the record
  // sits (empty for the document itself), for messages.
  [[nodiscard]] static Result<RecordFields> of(const JsonValue& record, const RecordShape& shape,
                                               std::string_view key);

  // The value of field `i`, or nullptr when it is absent.
  const JsonValue* get(std::size_t i) const { return values_[i]; }
  std::string_view key(std::size_t i) const { return shape_->keys[i]; }
  // Whether field `i` is absent or null.
  bool is_absent_or_null(std::size_t i) const {
    return values_[i] == nullptr || values_[i]->kind == JsonValue::Kind::Null;
  }

  // Required fields.
  [[nodiscard]] Result<const JsonValue*> required(std::size_t i) const;
  [[nodiscard]] Result<std::uint64_t> u64(std::size_t i) const;
  [[nodiscard]] Result<std::uint32_t> u32(std::size_t i) const;
  [[nodiscard]] Result<std::string> text(std::size_t i) const;
  [[nodiscard]] Result<bool> boolean(std::size_t i) const;
  // Optional text: absent or null gives nothing.
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::size_t i) const;
  // Optional unsigned 64-bit integer: absent or null gives nothing.
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::size_t i) const;
  // Optional unsigned 32-bit integer: absent or null gives nothing.
  [[nodiscard]] Result<std::optional<std::uint32_t>> optional_u32(std::size_t i) const;

  // "key '{key}': {problem}" at the position of field `i` (which must be present):
  // for a value of the right kind that breaks the field's own rule.
  [[nodiscard]] tl::unexpected<Error> invalid(std::size_t i, std::string_view problem) const;
  // A required list; each item goes through `bind(const JsonValue&, key)`.
  template <class T, class Bind>
  [[nodiscard]] Result<std::vector<T>> list(std::size_t i, Bind bind) const {
    auto value = required(i);
    if (!value) return tl::unexpected(std::move(value).error());
    if ((*value)->kind != JsonValue::Kind::Array) return wrong_kind(**value, key(i), "an array");
    std::vector<T> items;
    items.reserve((*value)->items.size());
    for (const JsonValue& item : (*value)->items) {
      auto bound = bind(item, key(i));
      if (!bound) return tl::unexpected(std::move(bound).error());
      items.push_back(std::move(*bound));
    }
    return items;
  }

  // "key '{key}': expected {expected}, found {kind}" at the value's position.
  static tl::unexpected<Error> wrong_kind(const JsonValue& value, std::string_view key,
                                          std::string_view expected);

 private:
  const JsonValue* record_ = nullptr;
  const RecordShape* shape_ = nullptr;
  std::array<const JsonValue*, kMaxFields> values_{};
};

// Reads `value` as an unsigned integer no greater than `max`; `key` names it in messages.
[[nodiscard]] Result<std::uint64_t> read_unsigned(const JsonValue& value, std::string_view key,
                                                  std::uint64_t max, std::string_view type_name);

// Reads a whole document and binds its top-level record with `bind(const JsonValue&, key)`.
template <class Bind>
[[nodiscard]] auto read_record_document(std::string_view document, Bind bind)
    -> decltype(bind(std::declval<const JsonValue&>(), std::string_view())) {
  auto root = read_json(document);
  if (!root) return tl::unexpected(std::move(root).error());
  return bind(*root, std::string_view());
}

}  // namespace upd::format

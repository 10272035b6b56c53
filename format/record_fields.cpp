#include "format/record_fields.h"

#include <limits>

#include <fmt/format.h>

namespace upd::format {

namespace {

tl::unexpected<Error> fail_at(const JsonValue& value, std::string_view what) {
  return fail(fmt::format("{}{}", what, json_position(value.line, value.column)));
}

std::string key_prefix(std::string_view key) {
  return key.empty() ? std::string() : fmt::format("key '{}': ", key);
}

}  // namespace

tl::unexpected<Error> RecordFields::wrong_kind(const JsonValue& value, std::string_view key,
                                               std::string_view expected) {
  const std::string found = value.kind == JsonValue::Kind::Number
                                ? value.text
                                : std::string(json_kind_name(value.kind));
  return fail_at(value, fmt::format("{}expected {}, found {}", key_prefix(key), expected, found));
}

Result<RecordFields> RecordFields::of(const JsonValue& record, const RecordShape& shape,
                                      std::string_view key) {
  RecordFields fields;
  fields.record_ = &record;
  fields.shape_ = &shape;
  const std::size_t count = shape.keys.size();
  if (record.kind == JsonValue::Kind::Array) {
    const std::size_t given = record.items.size();
    const std::size_t array_count = shape.array_size == 0 ? count : shape.array_size;
    if (given > array_count || given < shape.min_array_size) {
      const std::string expected = shape.min_array_size == array_count
                                       ? fmt::format("{}", array_count)
                                       : fmt::format("{} to {}", shape.min_array_size, array_count);
      return fail_at(record, fmt::format("{}{} as an array holds {} values, expected {}", key_prefix(key),
                                         shape.name, given, expected));
    }
    for (std::size_t i = 0; i < given; ++i) fields.values_[i] = &record.items[i];
    return fields;
  }
  if (record.kind != JsonValue::Kind::Object)
    return wrong_kind(record, key, fmt::format("{} as an object or array", shape.name));
  for (const JsonMember& member : record.members) {
    for (std::size_t i = 0; i < count; ++i) {
      if (member.key != shape.keys[i]) continue;
      if (fields.values_[i] != nullptr)
        return fail(fmt::format("duplicate key '{}'{}", member.key, json_position(member.line, member.column)));
      fields.values_[i] = &member.value;
      break;
    }
  }
  return fields;
}

Result<const JsonValue*> RecordFields::required(std::size_t i) const {
  if (values_[i] == nullptr) return fail_at(*record_, fmt::format("missing key '{}'", key(i)));
  return values_[i];
}

Result<std::uint64_t> read_unsigned(const JsonValue& value, std::string_view key, std::uint64_t max,
                                    std::string_view type_name) {
  if (value.kind != JsonValue::Kind::Number) return RecordFields::wrong_kind(value, key, type_name);
  // The reader has checked the JSON number grammar; a plain non-negative integer is
  // then exactly a run of digits.
  std::uint64_t result = 0;
  for (const char c : value.text) {
    if (c < '0' || c > '9') return RecordFields::wrong_kind(value, key, type_name);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (max - digit) / 10)
      return fail_at(value, fmt::format("{}{} is out of range for {}", key_prefix(key), value.text, type_name));
    result = result * 10 + digit;
  }
  return result;
}

Result<std::uint64_t> RecordFields::u64(std::size_t i) const {
  auto value = required(i);
  if (!value) return tl::unexpected(std::move(value).error());
  return read_unsigned(**value, key(i), std::numeric_limits<std::uint64_t>::max(),
                       "an unsigned 64-bit integer");
}

Result<std::uint32_t> RecordFields::u32(std::size_t i) const {
  auto value = required(i);
  if (!value) return tl::unexpected(std::move(value).error());
  auto number = read_unsigned(**value, key(i), std::numeric_limits<std::uint32_t>::max(),
                              "an unsigned 32-bit integer");
  if (!number) return tl::unexpected(std::move(number).error());
  return static_cast<std::uint32_t>(*number);
}

Result<std::string> RecordFields::text(std::size_t i) const {
  auto value = required(i);
  if (!value) return tl::unexpected(std::move(value).error());
  if ((*value)->kind != JsonValue::Kind::String) return wrong_kind(**value, key(i), "a string");
  return (*value)->text;
}

Result<bool> RecordFields::boolean(std::size_t i) const {
  auto value = required(i);
  if (!value) return tl::unexpected(std::move(value).error());
  if ((*value)->kind != JsonValue::Kind::Boolean) return wrong_kind(**value, key(i), "a boolean");
  return (*value)->boolean;
}

Result<std::optional<std::string>> RecordFields::optional_text(std::size_t i) const {
  if (is_absent_or_null(i)) return std::optional<std::string>();
  auto value = text(i);
  if (!value) return tl::unexpected(std::move(value).error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<std::uint64_t>> RecordFields::optional_u64(std::size_t i) const {
  if (is_absent_or_null(i)) return std::optional<std::uint64_t>();
  auto value = u64(i);
  if (!value) return tl::unexpected(std::move(value).error());
  return std::optional<std::uint64_t>(*value);
}

Result<std::optional<std::uint32_t>> RecordFields::optional_u32(std::size_t i) const {
  if (is_absent_or_null(i)) return std::optional<std::uint32_t>();
  auto value = u32(i);
  if (!value) return tl::unexpected(std::move(value).error());
  return std::optional<std::uint32_t>(*value);
}

tl::unexpected<Error> RecordFields::invalid(std::size_t i, std::string_view problem) const {
  const JsonValue& at = values_[i] != nullptr ? *values_[i] : *record_;
  return fail_at(at, fmt::format("{}{}", key_prefix(key(i)), problem));
}

}  // namespace upd::format

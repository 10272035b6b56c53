#include "publisher/notes_input.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "format/json_reader.h"
#include "platform/files.h"

namespace upd::publisher {
namespace {

using format::JsonValue;

constexpr std::array<std::string_view, 2> kSections = {"summary", "notes"};
constexpr std::array<std::string_view, 2> kLanguages = {"en", "ru"};

std::string at(const JsonValue& value) { return format::json_position(value.line, value.column); }

std::string at(const format::JsonMember& member) { return format::json_position(member.line, member.column); }

std::string join(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// The members of an object, each key one of `allowed` and given once, all present.
template <std::size_t N>
Result<std::array<const JsonValue*, N>> members_of(const JsonValue& object, std::string_view path,
                                                   const std::array<std::string_view, N>& allowed) {
  std::array<const JsonValue*, N> found{};
  for (const auto& member : object.members) {
    const auto it = std::find(allowed.begin(), allowed.end(), member.key);
    if (it == allowed.end())
      return fail(fmt::format("unknown key '{}' (allowed: {}){}", join(path, member.key), fmt::join(allowed, ", "),
                              at(member)));
    auto& slot = found[static_cast<std::size_t>(it - allowed.begin())];
    if (slot != nullptr) return fail(fmt::format("'{}' repeated{}", join(path, member.key), at(member)));
    slot = &member.value;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (found[i] == nullptr) return fail(fmt::format("missing '{}'{}", join(path, allowed[i]), at(object)));
  return found;
}

Result<std::string> text_of(const JsonValue& value, const std::string& path) {
  if (value.kind != JsonValue::Kind::String)
    return fail(fmt::format("'{}': expected a string, found {}{}", path, format::json_kind_name(value.kind), at(value)));
  if (std::all_of(value.text.begin(), value.text.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
    return fail(fmt::format("'{}' is empty{}", path, at(value)));
  return value.text;
}

Result<format::LangText> lang_text_of(const JsonValue& value, std::string_view path) {
  if (value.kind != JsonValue::Kind::Object)
    return fail(fmt::format("'{}': expected an object with \"en\" and \"ru\", found {}{}", path,
                            format::json_kind_name(value.kind), at(value)));
  UPD_TRY_ASSIGN(const auto texts, members_of(value, path, kLanguages));
  format::LangText text;
  UPD_TRY_ASSIGN(text.en, text_of(*texts[0], join(path, "en")));
  UPD_TRY_ASSIGN(text.ru, text_of(*texts[1], join(path, "ru")));
  return text;
}

Result<format::ReleaseNotes> notes_of(std::string_view document) {
  UPD_TRY_ASSIGN(const JsonValue root, format::read_json(document));
  if (root.kind != JsonValue::Kind::Object)
    return fail(fmt::format("expected an object at the top, found {}{}", format::json_kind_name(root.kind), at(root)));
  UPD_TRY_ASSIGN(const auto sections, members_of(root, "", kSections));
  format::ReleaseNotes notes;
  UPD_TRY_ASSIGN(notes.summary, lang_text_of(*sections[0], "summary"));
  UPD_TRY_ASSIGN(notes.notes, lang_text_of(*sections[1], "notes"));
  return notes;
}

}  // namespace

Result<format::ReleaseNotes> read_notes_file(const std::filesystem::path& file) {
  const auto context = fmt::format("notes {}", platform::path_text(file));
  auto text = platform::read_file(file);
  if (!text) return fail_with_context(context, text.error());
  auto notes = read_notes_input(*text, platform::path_text(file.filename()));
  if (!notes) return fail_with_context(context, notes.error());
  return notes;
}

Result<format::ReleaseNotes> read_notes_input(std::string_view document, std::string_view name) {
  auto notes = notes_of(document);
  if (!notes) return fail(fmt::format("{}: {}", name, notes.error().message));
  return notes;
}

}  // namespace upd::publisher

#include "format/release_notes.h"

#include <array>

#include <fmt/format.h>

#include "format/json_writer.h"
#include "format/record_fields.h"

namespace upd::format {

namespace {

constexpr std::array<std::string_view, 2> kLangTextKeys = {"ru", "en"};
constexpr RecordShape kLangTextShape{"LangText", kLangTextKeys, 0};

constexpr std::array<std::string_view, 2> kNotesKeys = {"summary", "notes"};
constexpr RecordShape kNotesShape{"ReleaseNotes", kNotesKeys, 0};

Result<LangText> bind_lang_text(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kLangTextShape, key));
  LangText text;
  UPD_TRY_ASSIGN(auto ru, f.optional_text(0));
  UPD_TRY_ASSIGN(auto en, f.optional_text(1));
  text.ru = std::move(ru).value_or(std::string());
  text.en = std::move(en).value_or(std::string());
  return text;
}

// Absent gives both texts empty; null is refused like any other non-record value.
Result<LangText> lang_text_field(const RecordFields& f, std::size_t i) {
  if (f.get(i) == nullptr) return LangText{};
  return bind_lang_text(*f.get(i), f.key(i));
}

Result<ReleaseNotes> bind_notes(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kNotesShape, key));
  ReleaseNotes notes;
  UPD_TRY_ASSIGN(notes.summary, lang_text_field(f, 0));
  UPD_TRY_ASSIGN(notes.notes, lang_text_field(f, 1));
  return notes;
}

void write_lang_text(JsonWriter& w, std::string_view key, const LangText& text) {
  w.key(key);
  w.begin_object();
  w.key("ru");
  w.text(text.ru);
  w.key("en");
  w.text(text.en);
  w.end_object();
}

}  // namespace

Result<ReleaseNotes> parse_release_notes(std::string_view document, std::string_view name) {
  auto notes = read_record_document(document, bind_notes);
  if (!notes) return fail(fmt::format("{}: parse failed: {}", name, notes.error().message));
  return notes;
}

Result<std::string> release_notes_to_json(const ReleaseNotes& notes) {
  JsonWriter w;
  w.begin_object();
  write_lang_text(w, "summary", notes.summary);
  write_lang_text(w, "notes", notes.notes);
  w.end_object();
  return w.finish();
}

}  // namespace upd::format

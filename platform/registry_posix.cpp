#include "platform/registry.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/system_error.h"

namespace upd::platform {
namespace {

// File layout: {"<lower-case key path>": {"<lower-case value name>":
//   {"name": "<as written>", "type": 1|2|4, "data": "<text>" | <number>}}}
using nlohmann::json;

std::mutex g_registry_mutex;

std::filesystem::path store_path() {
  std::filesystem::path state;
  if (auto xdg = get_env("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    state = *xdg;
  } else if (auto home = get_env("HOME"); home && !home->empty()) {
    state = std::filesystem::path(*home) / ".local/state";
  } else {
    state = temp_dir();
  }
  return state / "quolaTalk-registry" / "hkcu.json";
}

std::string fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

Result<json> load() {
  auto bytes = read_file(store_path());
  if (!bytes) {
    if (bytes.error().os_code == ENOENT) return json::object();
    return fail_with_context("read registry store " + path_text(store_path()), bytes.error());
  }
  json doc = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return fail("registry store " + path_text(store_path()) + " is damaged");
  return doc;
}

Result<void> store(const json& doc) {
  const auto path = store_path();
  const auto temp = path.string() + ".tmp";
  UPD_TRY_CONTEXT(create_dirs(path.parent_path()), "create dir " + path_text(path.parent_path()));
  UPD_TRY_CONTEXT(write_file(temp, doc.dump(2) + "\n", /*flush_to_disk=*/true), "write " + temp);
  UPD_TRY_CONTEXT(rename_replace(temp, path), "rename " + temp + " -> " + path_text(path));
  return {};
}

}  // namespace

Result<void> registry_create_key(const std::string& key) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(json doc, load());
  const std::string folded = fold(key);
  // Create every parent as well, as RegCreateKeyEx does.
  bool changed = false;
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = folded.find('\\', pos + 1);
    const std::string prefix = folded.substr(0, pos);
    if (!doc.contains(prefix)) {
      doc[prefix] = json::object();
      changed = true;
    }
  }
  if (!changed) return {};
  return store(doc);
}

Result<void> registry_set_value(const std::string& key, const std::string& name, const RegistryValue& value) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(json doc, load());
  const std::string folded = fold(key);
  if (!doc.contains(folded)) return fail("The system cannot find the file specified. (os error 2)", 2);
  json entry = {{"name", name}, {"type", static_cast<std::uint32_t>(value.type)}};
  if (value.type == RegistryType::Dword)
    entry["data"] = value.dword;
  else
    entry["data"] = value.text;
  doc[folded][fold(name)] = std::move(entry);
  return store(doc);
}

Result<std::optional<RegistryValue>> registry_get_value(const std::string& key, const std::string& name) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(json doc, load());
  const auto k = doc.find(fold(key));
  if (k == doc.end() || !k->is_object()) return std::optional<RegistryValue>{};
  const auto v = k->find(fold(name));
  if (v == k->end() || !v->is_object()) return std::optional<RegistryValue>{};
  RegistryValue out;
  const auto type = v->value("type", 0u);
  const auto& data = (*v)["data"];
  if (type == static_cast<std::uint32_t>(RegistryType::Dword) && data.is_number_unsigned()) {
    out.type = RegistryType::Dword;
    out.dword = data.get<std::uint32_t>();
  } else if ((type == 1 || type == 2) && data.is_string()) {
    out.type = static_cast<RegistryType>(type);
    out.text = data.get<std::string>();
  } else {
    return fail("registry value " + key + "\\" + name + " is damaged");
  }
  return std::optional<RegistryValue>{std::move(out)};
}

Result<void> registry_delete_tree(const std::string& key) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(json doc, load());
  const std::string folded = fold(key);
  bool changed = false;
  for (auto it = doc.begin(); it != doc.end();) {
    if (it.key() == folded || it.key().starts_with(folded + "\\")) {
      it = doc.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return {};
  return store(doc);
}

}  // namespace upd::platform

#include "list_documents.h"

#include <fstream>
#include <sstream>

#include "base/text_codecs.h"
#include "serverlist/server_list.h"

namespace postern::demo {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void ListDocuments::add(const std::string& name, std::string_view utf8_template,
                        const ListPorts& ports) {
  std::string text(utf8_template);
  replace_all(text, "{web_port}", std::to_string(ports.web_port));
  replace_all(text, "{login_port}", std::to_string(ports.login_port));
  replace_all(text, "{closed_port}", std::to_string(ports.closed_port));
  documents_[name] = utf8_to_gbk(as_bytes(text));
}

std::string ListDocuments::load(const std::filesystem::path& folder, const ListPorts& ports) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return "cannot read " + entry.path().string();
    add(entry.path().stem().string(), text.str(), ports);
  }
  if (error) return "cannot read " + folder.string() + ": " + error.message();
  return {};
}

std::optional<GbkString> ListDocuments::document(std::string_view name) const {
  auto it = documents_.find(name);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ListDocuments::plain(std::string_view name) const {
  auto text = document(name);
  if (!text) return std::nullopt;
  return mark_plain_document(*text);
}

std::optional<std::string> ListDocuments::wrapped(std::string_view name) const {
  auto text = document(name);
  if (!text) return std::nullopt;
  return wrap_document(*text);
}

std::string ListDocuments::tcp_answer(std::string_view scrambled_request) const {
  // The scrambling undoes itself.
  std::string path = to_string(scramble_request(as_bytes(scrambled_request)));
  std::string_view name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  auto text = document(name);
  if (!text) return {};
  return to_string(build_list_frame(as_bytes(wrap_document(*text))));
}

}  // namespace postern::demo

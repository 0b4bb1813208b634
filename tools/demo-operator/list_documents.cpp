/*
 * Turns server list templates into GBK documents kept by name, and serves them three ways. add
 * fills the port placeholders, then the MD5 placeholders, converts the UTF-8 result to GBK and
 * stores it, replacing any document of the same name; load does this for each .txt file of a
 * folder. plain and wrapped give a stored document in its two web forms. tcp_answer unscrambles a
 * list server request and frames the wrapped document.
 */
#include "list_documents.h"

#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/md5.h"
#include "base/text_codecs.h"
#include "serverlist/server_list.h"

namespace postern::demo {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not expanded again.
    text.replace(at, from.size(), to);
  }
}

// Each "{md5:PATH}" replaced by the digest of files_folder/PATH. Empty text: replaced.
std::string fill_digests(std::string& text, const std::filesystem::path& files_folder) {
  constexpr std::string_view kOpen = "{md5:";
  // Each pass resumes at at, which the replacement moves past the digest; a failure leaves the
  // text part-filled, but add then stores nothing.
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    const std::size_t end = text.find('}', at);
    if (end == std::string::npos) return "an unclosed {md5:";
    const std::string path = text.substr(at + kOpen.size(), end - at - kOpen.size());
    // The folder is needed only when a placeholder is present; a template without one fills even
    // with an empty folder.
    if (files_folder.empty()) return "{md5:" + path + "} needs the files folder (--files)";
    const std::optional<std::string> md5 = md5_file_hex(files_folder / path);
    if (!md5) return "{md5:" + path + "}: cannot read " + (files_folder / path).string();
    std::string upper;
    // The hex digest is upper-cased byte by byte, so "{md5:updates/DemoMaps.zip}" becomes 32
    // upper-case hex characters.
    for (char c : *md5) upper += ascii_upper(c);
    text.replace(at, end + 1 - at, upper);
    at += upper.size();
  }
  return {};
}

}  // namespace

std::string ListDocuments::add(const std::string& name, std::string_view utf8_template,
                               const ListPorts& ports, const std::filesystem::path& files_folder) {
  std::string text(utf8_template);
  // Ports are filled before digests, so a port placeholder inside an md5 path is already a number
  // when the file is read.
  replace_all(text, "{web_port}", std::to_string(ports.web_port));
  replace_all(text, "{login_port}", std::to_string(ports.login_port));
  replace_all(text, "{closed_port}", std::to_string(ports.closed_port));
  if (std::string problem = fill_digests(text, files_folder); !problem.empty()) {
    return name + ": " + problem;
  }
  documents_[name] = utf8_to_gbk(as_bytes(text));
  return {};
}

std::string ListDocuments::load(const std::filesystem::path& folder, const ListPorts& ports,
                                const std::filesystem::path& files_folder) {
  std::error_code error;
  // A folder that cannot be opened gives an empty loop and is reported after it; other entries and
  // names without the case-sensitive ".txt" are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return "cannot read " + entry.path().string();
    std::string problem = add(entry.path().stem().string(), text.str(), ports, files_folder);
    // The first failing template stops the load; templates already added stay.
    if (!problem.empty()) return problem;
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
  // All leading slashes go, so "//NAME" also names NAME.
  std::string_view name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  auto text = document(name);
  // An unknown name gives an empty answer rather than a frame.
  if (!text) return {};
  return to_string(build_list_frame(as_bytes(wrap_document(*text))));
}

}  // namespace postern::demo

#pragma once
// The demo games' server list documents, written at start from the templates in a folder
// (resources/demo/serverlists): every "{web_port}" becomes the web interface's port, every
// "{login_port}" becomes the port the login server listens
// on and every "{closed_port}" a port nothing listens on, so the lists name the servers this
// very process runs; every "{md5:PATH}" becomes the upper-case MD5 of the file PATH of the files
// folder, so the "Upgrade" lines name the files the demo serves. Templates are UTF-8; the
// documents are GBK, as operators publish them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace postern::demo {

struct ListPorts {
  int web_port = 0;
  int login_port = 0;
  int closed_port = 0;
};

class ListDocuments {
 public:
  // Every "NAME.txt" of the folder becomes document NAME. Empty text: read; otherwise the problem.
  std::string load(const std::filesystem::path& folder, const ListPorts& ports,
                   const std::filesystem::path& files_folder = {});
  // The document from a template text (for one document without a folder). Empty text: added;
  // otherwise the problem (a digest of a file that cannot be read).
  std::string add(const std::string& name, std::string_view utf8_template, const ListPorts& ports,
                  const std::filesystem::path& files_folder = {});

  std::optional<GbkString> document(std::string_view name) const;
  std::size_t size() const { return documents_.size(); }

  // What each way of serving a document sends.
  std::optional<std::string> plain(std::string_view name) const;    // /serverlist/NAME.txt
  std::optional<std::string> wrapped(std::string_view name) const;  // /serverlist/NAME.html
  // The TCP list server's answer to a request as it arrived (scrambled); empty for an unknown
  // name. Leading "/" are dropped from the path, so "=NAME" and "=/NAME" name the same list.
  std::string tcp_answer(std::string_view scrambled_request) const;

 private:
  std::map<std::string, GbkString, std::less<>> documents_;
};

}  // namespace postern::demo

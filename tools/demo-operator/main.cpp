// demo-operator: a demo operator's catalogue web interface on loopback, read from MariaDB, with
// its server lists, login server and update files, for the demo command and the tests. See
// usage_text() in options.cpp.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "answers.h"
#include "base/ascii.h"
#include "catalogue_source.h"
#include "demo_files.h"
#include "file_server.h"
#include "list_documents.h"
#include "login_service.h"
#include "options.h"
#include "real_name_service.h"
#include "tcp_service.h"
#include "web_protocol.h"

namespace postern::demo {
namespace {

void send(httplib::Response& response, const Answer& answer) {
  response.status = answer.status;
  response.set_content(answer.body, answer.content_type.c_str());
}

bool read_whole_file(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

// The pages ask for their pictures in the case their templates spell; the files on disk may use
// another (the launcher's Windows origins never cared).
std::filesystem::path find_picture(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
  auto lower = [](std::string_view text) { return postern::ascii_lower(text); };
  std::string wanted = lower(name);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && lower(entry.path().filename().string()) == wanted) {
      return entry.path();
    }
  }
  return {};
}

const char* picture_type(const std::string& name) {
  if (name.ends_with(".gif") || name.ends_with(".GIF")) return "image/gif";
  if (name.ends_with(".jpg") || name.ends_with(".JPG")) return "image/jpeg";
  return "image/png";
}

void add_list_routes(httplib::Server& server, const ListDocuments& lists) {
  // GBK, as operators publish their lists; the launcher reads the bytes as they are.
  server.Get(R"(/serverlist/([A-Za-z0-9_-]+)\.txt)",
             [&lists](const httplib::Request& request, httplib::Response& response) {
               auto text = lists.plain(request.matches[1].str());
               if (!text) return send(response, {404, "text/plain", "no such list"});
               response.set_content(std::move(*text), "text/plain; charset=gbk");
             });
  server.Get(R"(/serverlist/([A-Za-z0-9_-]+)\.html)",
             [&lists](const httplib::Request& request, httplib::Response& response) {
               auto page = lists.wrapped(request.matches[1].str());
               if (!page) return send(response, {404, "text/plain", "no such list"});
               response.set_content(std::move(*page), "text/html; charset=gbk");
             });
}

// The request has no terminator: whatever arrives before the peer pauses is the path.
class ListProtocol : public Protocol {
 public:
  explicit ListProtocol(const ListDocuments& lists) : lists_(lists) {}

  Step first() override { return wait_up_to(std::chrono::seconds(5)); }
  Step on_bytes(std::string& received) override {
    if (received.size() >= 4096) return on_pause(received);
    return wait_up_to(std::chrono::milliseconds(100), true);
  }
  Step on_pause(std::string& received) override {
    std::string answer = lists_.tcp_answer(received);
    std::fprintf(stderr, "demo-operator: list request of %zu bytes, %s\n", received.size(),
                 answer.empty() ? "unknown list" : "answered");
    return close_after(std::move(answer));
  }

 private:
  const ListDocuments& lists_;
};

// One connection carries any number of requests, each answered as its frame completes; the
// launcher keeps the connection while a server is picked.
class LoginProtocol : public Protocol {
 public:
  explicit LoginProtocol(AccountStore& accounts) : accounts_(accounts) {}

  Step on_bytes(std::string& received) override {
    // A peer that never ends a frame gets no unbounded buffer.
    if (received.size() > 65536) return close_after();
    Step step;
    for (const std::string& frame : take_frames(received)) step.reply += accounts_.answer(frame);
    return step;
  }

 private:
  AccountStore& accounts_;
};

// The fixed port, or a free one when it is taken; 0 asks for a free one at once.
int listen_with_fallback(ServerHost& host, int port, const ProtocolFactory& factory) {
  int bound = host.listen(port, factory);
  if (bound < 0 && port != 0) bound = host.listen(0, factory);
  return bound;
}

void add_routes(httplib::Server& server, CatalogueSource& source, const Options& options) {
  // Each catalogue answer reads the catalogue first; without any catalogue there is nothing to
  // say, which the launcher reads as a failed request.
  auto with_catalogue = [&source](auto answer) {
    return [&source, answer](const httplib::Request& request, httplib::Response& response) {
      auto catalogue = source.current();
      if (!catalogue) {
        send(response, {503, "text/plain; charset=utf-8", "catalogue unavailable"});
        return;
      }
      send(response, answer(*catalogue, request));
    };
  };
  server.Get("/defaultGame", with_catalogue([](const DemoCatalogue& c, const httplib::Request& r) {
               return default_game_answer(c, r.get_param_value("gid"));
             }));
  server.Get(R"(/getconfig/([^/]*))",
             with_catalogue([](const DemoCatalogue& c, const httplib::Request& r) {
               return config_answer(c, httplib::detail::decode_url(r.matches[1], false));
             }));
  server.Get("/gamelist", with_catalogue([](const DemoCatalogue& c, const httplib::Request& r) {
               return game_list_answer(c, r.get_param_value("id"), r.get_param_value("names"));
             }));
  server.Get("/idtogame", with_catalogue([](const DemoCatalogue& c, const httplib::Request& r) {
               return id_page_answer(c, r.get_param_value("id"), r.get_param_value("ids"));
             }));

  // The real-name check of every registration; it needs no catalogue.
  server.Post("/api/submitGameRealname",
              [](const httplib::Request& request, httplib::Response& response) {
                send(response, real_name_answer(request.body));
              });

  std::filesystem::path pictures = options.pictures_folder;
  // Plain names only: nothing outside the pictures folder can be asked for.
  server.Get(R"(/([A-Za-z0-9_-]+\.(png|gif|jpg|PNG|GIF|JPG)))",
             [pictures](const httplib::Request& request, httplib::Response& response) {
               std::string bytes;
               std::filesystem::path file;
               if (!pictures.empty()) file = find_picture(pictures, request.matches[1]);
               if (file.empty() || !read_whole_file(file, bytes)) {
                 send(response, {404, "text/plain; charset=utf-8", "picture not found"});
                 return;
               }
               response.set_content(std::move(bytes), picture_type(request.matches[1]));
             });

  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    send(response, {200, "text/plain; charset=utf-8",
                    "Postern demo operator: /defaultGame?gid=, /getconfig/, /gamelist?id=, "
                    "/idtogame?id=&ids=, /serverlist/NAME.txt, /files/, "
                    "POST /api/submitGameRealname\n"});
  });
}

int run(const Options& options) {
  CatalogueSource source(options.database);
  // The catalogue read at start is what the web interface answers from when the database goes
  // down later.
  if (!source.current()) {
    std::fputs("demo-operator: starting without a catalogue; it is read again at every request\n",
               stderr);
  }

  AccountStore accounts;
  if (std::string problem = accounts.open(options.accounts_file); !problem.empty()) {
    std::fprintf(stderr, "demo-operator: %s\n", problem.c_str());
    return 1;
  }
  if (!options.files_folder.empty()) {
    const DemoPrograms programs{options.client_program, options.interface_library,
                                options.login_hook_library};
    if (std::string problem = make_demo_files(options.files_folder, programs); !problem.empty()) {
      std::fprintf(stderr, "demo-operator: %s\n", problem.c_str());
      return 1;
    }
  }
  // Both outlive the servers that read them.
  ListDocuments lists;
  FileServer files({options.files_folder, options.launcher_file, options.newer_launcher, {}});
  WebRoutes routes;
  add_routes(routes, source, options);
  add_list_routes(routes, lists);
  routes.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "demo-operator: %s %s %d\n", request.method.c_str(),
                 request.target.c_str(), response.status);
  });

  ServerHost host({std::chrono::seconds(options.idle_timeout_seconds),
                   static_cast<std::size_t>(options.max_connections)});
  const WebFiles web_files{&files, options.throttle};
  int port = host.listen(
      options.web_port, [&routes, web_files] { return make_web_protocol(routes, web_files); },
      web_refusal());
  if (port <= 0) {
    std::fprintf(stderr, "demo-operator: cannot listen on 127.0.0.1:%d\n", options.web_port);
    return 1;
  }
  auto list_protocol = [&lists] { return std::make_unique<ListProtocol>(lists); };
  auto login_protocol = [&accounts] { return std::make_unique<LoginProtocol>(accounts); };
  int list_port = listen_with_fallback(host, options.list_port, list_protocol);
  int login_port = listen_with_fallback(host, options.login_port, login_protocol);
  if (list_port <= 0 || login_port <= 0) {
    std::fputs("demo-operator: cannot listen for the list and login servers\n", stderr);
    return 1;
  }

  // Written once every port is known: the documents name this process's own servers.
  files.set_base_url("http://127.0.0.1:" + std::to_string(port) + "/files/");
  if (!options.lists_folder.empty()) {
    std::string problem =
        lists.load(options.lists_folder, {port, login_port, closed_port()}, options.files_folder);
    if (!problem.empty()) {
      std::fprintf(stderr, "demo-operator: %s\n", problem.c_str());
      return 1;
    }
  }

  // SIGINT and SIGTERM end the servers in order (sanitizer builds report leaks only then); they
  // are blocked before the host's threads exist, so only sigwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  host.start();

  // One line: whoever starts the demo operator may stop reading after it.
  std::printf("demo-operator: serving http://127.0.0.1:%d list 127.0.0.1:%d login 127.0.0.1:%d\n",
              port, list_port, login_port);
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  host.stop();
  return 0;
}

}  // namespace
}  // namespace postern::demo

int main(int argc, char** argv) {
  using namespace postern::demo;
  Options options;
  std::string problem = parse_options(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!problem.empty()) {
    std::fprintf(stderr, "demo-operator: %s\n\n%s", problem.c_str(), usage_text());
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  return run(options);
}

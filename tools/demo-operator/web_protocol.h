#pragma once
// The web interface's side of a connection: the routes stay cpp-httplib's, but the connection
// is the host's (tcp_service.h), so an idle or slow client holds no thread. A request is handed
// to the routes only once it has arrived whole.
#include <httplib.h>

#include <memory>
#include <string>

#include "file_server.h"
#include "tcp_service.h"

namespace postern::demo {

// The routes and the logger, answering one buffered request at a time (from several pool
// threads at once, as cpp-httplib's own workers would).
class WebRoutes : public httplib::Server {
 public:
  // The bytes of the answer to the request in `request`; `close` when the connection ends after
  // it.
  std::string answer(const std::string& request, bool& close);
};

// The downloads below /files/, answered before the routes see the request (their byte ranges are
// ours, not cpp-httplib's), and sent at `pace` bytes a second (0: unthrottled).
struct WebFiles {
  const FileServer* server = nullptr;
  std::size_t pace = 0;
};

std::unique_ptr<Protocol> make_web_protocol(WebRoutes& routes, WebFiles files = {});

// What a web connection past the cap reads before it is closed.
std::string web_refusal();

}  // namespace postern::demo

#pragma once
// The player's public IP address and the region that an outside service reports for it. The
// launcher asks with method 0 and uses only the region (its real-name region rule).
#include <array>
#include <string>

#include "base/bytes.h"

namespace postern {

// Where the eight services live. The defaults come from the build profile; an operator may run
// its own. Method 0 names the front page of the IP-echo site, the others scheme, host and port.
struct AddressServices {
  std::array<std::string, 8> addresses;
  std::string ca_file;  // extra CA for the HTTPS services
};

AddressServices default_address_services();

// The address; `region` receives the region (empty for the services that report none). Either is
// empty when the service did not answer or its reply lacks the marker. Methods other than 1 to 7
// mean 0. Blocks for up to two requests.
GbkString lookup_public_address(GbkString& region, int method = 0,
                                const AddressServices& services = default_address_services());

// The text after the first `start` up to the next `end`; empty when either is missing.
GbkString text_between(GbkView text, GbkView start, GbkView end);
// The text value of member `name` as written "name":"value" (a text search, not a JSON parse).
GbkString json_member(GbkView text, GbkView name);

}  // namespace postern

// The window title lives apart from the rest of Client.lib so that the file's reader builds
// without a digest library (the stand-in client's Windows build reads Client.lib too).
#include "base/md5.h"
#include "launch/client_lib.h"

namespace postern {

GbkString client_title_digest(GbkView server_list_address, GbkView server_list_address2) {
  const GbkString joined = GbkString(server_list_address) + "," + GbkString(server_list_address2);
  return md5_hex(as_bytes(joined));
}

GbkString client_title(GbkView server_list_address, GbkView server_list_address2, int client_limit,
                       int running_windows) {
  if (client_limit != 0 && running_windows >= client_limit) return ",";
  return client_title_digest(server_list_address, server_list_address2);
}

}  // namespace postern

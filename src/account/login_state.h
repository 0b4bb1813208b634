#pragma once
// The login connection's part of the launcher's state, read by the launch and the account windows.
#include "serverlist/server_list.h"

namespace postern {

struct LoginState {
  // 1 while connected to the picked server's login server, else 0.
  int login_connection_state = 0;
  // The entry picked last: its name, login host and port, and the second address and port
  // that the launch passes on.
  ServerEntry chosen_server;
};

}  // namespace postern

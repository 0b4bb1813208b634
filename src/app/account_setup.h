#pragma once
// The account windows as the launcher wires them: the registration window and the password
// windows (change, recovery, verification picture) over the front end's views, sending on the
// picked server's login connection, their answers coming through one dispatcher, every outcome
// told in the notice window, the backdrop mask held while each shows, the remembered form in the
// local database, the real-name check at the build profile's endpoint, and the game's libraries
// for account modes 1 and 2.
//
// The game's libraries are made once for the whole launcher: the interface library serves the
// launch (account mode 2's InitGame, UnpackGame, StartGame) and the accounts alike, so that the
// library's callbacks have one receiver (gamelib/game_library.h).
//
// Threads: UI thread, all of it.
#include <filesystem>
#include <memory>

#include "account/account_replies.h"
#include "account/login_connection.h"
#include "account/password_windows.h"
#include "account/real_name.h"
#include "account/registration_window.h"
#include "app/launcher_state.h"
#include "base/workers.h"
#include "gamelib/game_library.h"
#include "platform/platform.h"
#include "ui/account_views.h"
#include "ui/loop_service.h"
#include "ui/notice_view.h"
#include "window/backdrop_mask.h"
#include "window/main_window_model.h"

namespace postern {

// The game's two libraries in the run folder's Modules: the interface library RizIzaravedu.dll
// and the login-hook library gxxvornlog.dll. Each loads on its first call (an update may bring
// it later).
struct GameLibraries {
  GameLibraries(const std::filesystem::path& run_folder, PostFn post);
  std::shared_ptr<GameInterfaceLibrary> interface_library;
  std::shared_ptr<LoginHookLibrary> login_hook;
};

// What the account windows may be given instead of the build's own values (tests, tools).
struct AccountSetUp {
  RealNameService real_name;  // an empty endpoint: the build profile's
};

// What the account windows use of the rest of the launcher. Every reference must outlive them.
struct AccountLinks {
  Platform& platform;
  LoopService& loop;
  AccountViews views;
  NoticeView& notice;  // the notice with the mask's rules (window/backdrop_mask.h)
  BackdropMask& mask;
  LauncherState& state;
  std::shared_ptr<GameLibraries> libraries;
};

class AccountWiring {
 public:
  // The dispatcher is ready at once (connect_replies); the windows come with connect_login.
  AccountWiring(AccountLinks links, AccountSetUp set_up);
  // The windows go first, then the dispatcher they are attached to.
  ~AccountWiring();
  AccountWiring(const AccountWiring&) = delete;
  AccountWiring& operator=(const AccountWiring&) = delete;

  // Fills the login connection's reply members of `view` with the dispatcher, before the
  // connection is made with it.
  void connect_replies(LoginConnectionView& view) { replies_.connect(view); }
  // Makes the windows, sending on `login`, which must outlive them or see disconnect_login
  // first.
  void connect_login(LoginConnection& login);
  // Ends the windows (before their login connection goes); the buttons then open nothing.
  void disconnect_login();

  // The main window's account buttons; nothing before connect_login.
  void open_registration();
  void open_password_change();
  void open_password_recovery();

  RegistrationWindow* registration() { return registration_.get(); }
  PasswordWindows* password_windows() { return passwords_.get(); }

 private:
  AccountLinks links_;
  AccountSetUp set_up_;
  AccountReplies replies_;
  std::unique_ptr<RegistrationWindow> registration_;
  std::unique_ptr<PasswordWindows> passwords_;
};

// Fills the main window's account hooks (open_registration, open_password_change,
// open_password_recovery), each unless it is filled already, with `accounts`.
void connect_account_buttons(MainWindowHooks& hooks, const std::shared_ptr<AccountWiring>& accounts);

}  // namespace postern

/*
 * Builds the game's two libraries from the run folder's Modules folder and wires the account
 * windows over a login connection. AccountWiring has its reply dispatcher from construction, makes
 * the registration window and the password windows in connect_login, and ends them in
 * disconnect_login or its destructor. The main window's account buttons forward to it and open
 * nothing while the windows are absent. Every window reaches the launcher through references in
 * AccountLinks, so those must outlive it.
 */
#include "app/account_setup.h"

#include <utility>

#include "base/text_codecs.h"
#include "postern/profile.h"
#include "update/component_list.h"

namespace postern {
namespace {

constexpr char kModulesFolder[] = "Modules";
// The module components by their names in the component list.
constexpr std::string_view kHookLibraryFile = kComponentKeys[1].file;
constexpr std::string_view kInterfaceLibraryFile = kComponentKeys[2].file;

}  // namespace

GameLibraries::GameLibraries(const std::filesystem::path& run_folder, PostFn post)
    : interface_library(std::make_shared<GameInterfaceLibrary>(
          run_folder / kModulesFolder / kInterfaceLibraryFile, post)),
      login_hook(std::make_shared<LoginHookLibrary>(run_folder / kModulesFolder / kHookLibraryFile,
                                                    post)) {}

AccountWiring::AccountWiring(AccountLinks links, AccountSetUp set_up)
    : links_(std::move(links)),
      set_up_(std::move(set_up)),
      replies_(links_.libraries ? links_.libraries->interface_library.get() : nullptr) {}

AccountWiring::~AccountWiring() {
  // Ends the password windows, then the registration window, while the dispatcher they are
  // attached to still exists.
  disconnect_login();
}

void AccountWiring::disconnect_login() {
  passwords_.reset();
  registration_.reset();
}

// A second call replaces both windows, each old one ending only when its replacement is assigned.
void AccountWiring::connect_login(LoginConnection& login) {
  Platform& platform = links_.platform;
  LauncherState& state = links_.state;
  GameInterfaceLibrary* interface_library =
      links_.libraries ? links_.libraries->interface_library.get() : nullptr;
  LoginHookLibrary* login_hook = links_.libraries ? links_.libraries->login_hook.get() : nullptr;
  auto uptime = [&platform] { return platform.uptime_ms(); };
  // Both lambdas hold references, which is why the platform and `login` must outlive the windows.
  auto send = [&login](ByteView frame) { login.send_to_login_server(frame); };

  RegistrationServices registration;
  registration.local_db = &state.local_db;
  registration.uptime_ms = uptime;
  registration.send_to_login_server = send;
  registration.interface_library = interface_library;
  registration.login_hook = login_hook;
  registration.open_link = [&platform](const std::string& url) {
    return platform.open_with_default_handler(url);
  };
  // Registration holds the mask under its own holder, apart from the password windows' shared one.
  registration.backdrop_mask = links_.mask.holder(MaskHolder::registration);
  registration.real_name = set_up_.real_name;
  registration_ = std::make_unique<RegistrationWindow>(
      links_.views.registration, links_.loop, links_.notice, replies_, state.current_game, state,
      state.config, std::move(registration));

  // The two password windows hold the mask together: it is theirs while either shows.
  auto password_mask = [&mask = links_.mask, this](bool on) {
    if (on) {
      mask.hold(MaskHolder::password_windows);
    } else if (!passwords_ || (!passwords_->password_change_visible() &&
                               !passwords_->password_recovery_visible())) {
      mask.release(MaskHolder::password_windows);
    }
  };
  PasswordServices passwords{replies_,
                             links_.loop,
                             links_.notice,
                             state.current_game,
                             state,
                             uptime,
                             send,
                             [interface_library] { return interface_library; },
                             [login_hook] { return login_hook; },
                             std::move(password_mask),
                             utf8_to_gbk(Utf8View(profile::kBoxTitle))};
  passwords_ = std::make_unique<PasswordWindows>(
      std::move(passwords), links_.views.password_change, links_.views.recovery,
      links_.views.verification);
}

void AccountWiring::open_registration() {
  if (registration_) registration_->open();
}

void AccountWiring::open_password_change() {
  if (passwords_) passwords_->open_password_change();
}

void AccountWiring::open_password_recovery() {
  if (passwords_) passwords_->open_password_recovery();
}

void connect_account_buttons(MainWindowHooks& hooks,
                             const std::shared_ptr<AccountWiring>& accounts) {
  // A hook already set is kept; each new one holds `accounts` by shared pointer, so the wiring
  // lives as long as the hooks.
  if (!hooks.open_registration) {
    hooks.open_registration = [accounts] { accounts->open_registration(); };
  }
  if (!hooks.open_password_change) {
    hooks.open_password_change = [accounts] { accounts->open_password_change(); };
  }
  if (!hooks.open_password_recovery) {
    hooks.open_password_recovery = [accounts] { accounts->open_password_recovery(); };
  }
}

}  // namespace postern

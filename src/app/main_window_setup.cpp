#include "app/main_window_setup.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "account/login_connection.h"
#include "app/account_setup.h"
#include "app/launch_setup.h"
#include "base/text_codecs.h"
#include "launch/client_settings.h"
#include "postern/profile.h"
#include "serverlist/server_list_fetch.h"
#include "startup/companion_files.h"
#include "update/download_engine.h"

namespace postern {
namespace {

PostFn poster(LoopService& loop) {
  return [&loop](std::function<void()> task) { loop.post(std::move(task)); };
}

void warn(LoopService& loop, GbkView text) {
  loop.show_message(utf8_to_gbk(Utf8View(profile::kBoxTitle)), text, MessageIcon::warning);
}

// The window's model lives as long as the window: from its set-up to the release (or the end of
// the process); with it the mask's rules and the notice that keeps them, which the model's hooks
// use, so they go after it.
struct WindowParts {
  std::unique_ptr<BackdropMask> mask;
  std::unique_ptr<MaskedNotice> notice;
  std::unique_ptr<MainWindowModel> model;

  void reset() {
    model.reset();
    notice.reset();
    mask.reset();
  }
};

WindowParts& window_parts() {
  static WindowParts parts;
  return parts;
}

}  // namespace

ConnectionValues profile_connection_values() {
  ConnectionValues values;
  values.host = profile::kCatalogueHost;
  values.user = profile::kCatalogueUser;
  values.password = profile::kCataloguePassword;
  values.database = profile::kCatalogueDatabase;
  values.port = profile::kCataloguePort;
  values.web_base = profile::kWebBase;
  values.component_base = profile::kComponentBase;
  return values;
}

namespace {

// The server list's part of the window: the login connection of the picked server and the fetch
// of the current game's list. Made and ended on the UI thread; every callback runs there.
//
// The account windows, when there are any, take the login connection's replies and send on it;
// they are made after the connection and go before it, and their dispatcher outlives it.
class ServerListWiring {
 public:
  ServerListWiring(Platform& platform, LoopService& loop, MainWindowView& view,
                   LauncherState& state, std::shared_ptr<AccountWiring> accounts)
      : accounts_(std::move(accounts)),
        view_(view),
        state_(state),
        login_(
            poster(loop), state.server_list, state.current_game, state,
            [&platform] { return platform.uptime_ms(); },
            connection_view(loop, view, accounts_.get())),
        fetcher_(poster(loop), state.waiting_document, fetch_hooks(loop)) {
    if (accounts_) accounts_->connect_login(login_);
  }
  ~ServerListWiring() {
    if (accounts_) accounts_->disconnect_login();
  }
  ServerListWiring(const ServerListWiring&) = delete;
  ServerListWiring& operator=(const ServerListWiring&) = delete;

  LoginConnection& login() { return login_; }
  ServerListFetcher& fetcher() { return fetcher_; }

 private:
  static LoginConnectionView connection_view(LoopService& loop, MainWindowView& window,
                                             AccountWiring* accounts) {
    LoginConnectionView view;
    if (accounts != nullptr) accounts->connect_replies(view);
    view.show_status = [&window](StatusPicture picture) { window.set_status_picture(picture); };
    view.enable_action_buttons = [&window](bool enabled) {
      window.set_action_buttons_enabled(enabled);
    };
    view.warn = [&loop](GbkView text) { warn(loop, text); };
    return view;
  }

  ServerListFetchHooks fetch_hooks(LoopService& loop) {
    ServerListFetchHooks hooks;
    hooks.show_loading_panel = [this](bool shown) { view_.set_loading_panel(shown); };
    hooks.document_waiting = [this] { apply_document(); };
    hooks.warn = [&loop](GbkView text) { warn(loop, text); };
    return hooks;
  }

  void apply_document() {
    if (!apply_waiting_document(*state_.waiting_document, state_.startup_state, state_.server_list,
                                state_.upgrade_list)) {
      return;
    }
    // The list in the slot is the current game's: choosing another game supersedes its fetch.
    claim_server_list_entries(state_.upgrade_list, state_.current_game.folder);
    if (wants_refresh_thread(state_.server_list.settings, fetcher_.automatic_refresh_running())) {
      fetcher_.start_automatic_refresh(state_.server_list.settings.refresh_seconds);
    }
    view_.set_server_tree(server_tree_items(state_.server_list));
    view_.set_status_picture(StatusPicture::list_loaded);
    view_.set_loading_panel(false);
    // Selecting reports the pick back, so the first item is checked like any other.
    view_.select_server_item(0);
    view_.set_action_buttons_enabled(false);
  }

  std::shared_ptr<AccountWiring> accounts_;
  MainWindowView& view_;
  LauncherState& state_;
  LoginConnection login_;
  ServerListFetcher fetcher_;
};

}  // namespace

std::vector<ServerTreeItem> server_tree_items(const ServerListState& list) {
  std::vector<ServerTreeItem> items;
  items.reserve(list.tree_list.size());
  for (const TreeRecord& record : list.tree_list) {
    ServerTreeItem item;
    item.text = record.entry.name;
    item.group = record.group;
    item.expanded = record.group && record.group_index < list.groups.size() &&
                    list.groups[record.group_index].expanded;
    item.key_a = record.entry.key_a;
    item.key_b = record.entry.key_b;
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

// The server list's hooks, and the login connection's close for the launch.
struct ServerListHooks {
  MainWindowHooks hooks;
  std::function<void()> drop_login_connection;
};

ServerListHooks server_list_hooks(Platform& platform, LoopService& loop, MainWindowView& view,
                                  LauncherState& state,
                                  std::shared_ptr<AccountWiring> accounts = nullptr) {
  MainWindowHooks hooks;
  auto wiring =
      std::make_shared<ServerListWiring>(platform, loop, view, state, std::move(accounts));
  hooks.leave_server = [wiring] {
    wiring->login().leave_server();
    return wiring->fetcher().stop();
  };
  hooks.end_automatic_refresh = [wiring] { wiring->fetcher().end_automatic_refresh(); };
  hooks.disable_action_buttons = [&view] { view.set_action_buttons_enabled(false); };
  hooks.start_server_list = [wiring](const CurrentGame& game) { wiring->fetcher().start(game); };
  hooks.server_selected = [wiring](int index) { wiring->login().pick_server(index); };
  hooks.enable_first_action_button = [&view] { view.enable_first_action_button(); };
  hooks.focus_first_action_button = [&view] { view.focus_first_action_button(); };
  return {std::move(hooks), [wiring] { wiring->login().disconnect_login_server(); }};
}

}  // namespace

MainWindowHooks main_window_hooks(Platform& platform, LoopService& loop, MainWindowView& view,
                                  LauncherState& state) {
  // The update window and the launch fill theirs in on_main_window_created.
  return server_list_hooks(platform, loop, view, state).hooks;
}

bool on_main_window_created(Platform& platform, const FrontEnd& front_end, LauncherState& state) {
  return on_main_window_created(platform, front_end, state, {});
}

bool on_main_window_created(Platform& platform, const FrontEnd& front_end, LauncherState& state,
                            MainWindowSetUp set_up) {
  MainWindowView& window = front_end.main_window;
  state.startup_state = true;

  const std::string instance = single_instance_name(state);
  if (platform.signal_running_instance(instance)) return false;

  window.set_caption(state.record.install_folder_name);
  state.connection = set_up.connection ? *set_up.connection : profile_connection_values();
  // The operator's branding: its logo here, its logo link through the model, its statistics
  // snippet in the pages as they are built.
  const long long operator_number = catalogue_integer(state.record.operator_id);
  window.set_logo(
      operator_number >= 0 && operator_number <= INT_MAX ? static_cast<int>(operator_number) : 0);
  window.show_main_window();
  state.page_ready = false;

  write_skin(state.run_folder);
  state.skin_path = find_skin_path(state.run_folder);
  if (!state.skin_path.empty()) window.attach_skin(state.skin_path);
  write_local_database_if_missing(state.run_folder);
  state.local_db.open(utf8_from_path(state.run_folder / kLocalDatabase), kSqliteOpenReadWrite,
                      /*utf8=*/true);
  platform.set_compatibility_flag(state.executable());
  ensure_desktop_shortcut(platform, state);

  // The toggle and the list as the state holds them until a game's settings file says otherwise.
  show_resolution_items(window);
  show_display_settings(window, state.display_settings);

  // A model set up before (a second window in one process) ends first, so two never compete.
  release_main_window(window);
  WindowParts& parts = window_parts();
  parts.mask = std::make_unique<BackdropMask>(front_end.backdrop_mask);
  parts.notice = std::make_unique<MaskedNotice>(front_end.notice, *parts.mask);
  NoticeView& notice = *parts.notice;

  // One interface library for the launch and the accounts: its callbacks have one receiver.
  auto libraries = std::make_shared<GameLibraries>(state.run_folder, poster(front_end.loop));
  MainWindowHooks hooks;
  LaunchLinks launch;
  launch.interface_library = libraries->interface_library;
  if (set_up.hooks) {
    hooks = std::move(*set_up.hooks);
  } else {
    auto accounts = std::make_shared<AccountWiring>(
        AccountLinks{platform, front_end.loop, front_end.accounts, notice, *parts.mask, state,
                     libraries},
        std::move(set_up.accounts));
    ServerListHooks server_list =
        server_list_hooks(platform, front_end.loop, window, state, accounts);
    hooks = std::move(server_list.hooks);
    launch.drop_login_connection = std::move(server_list.drop_login_connection);
    connect_account_buttons(hooks, accounts);
  }
  if (!hooks.open_customer_service) {
    hooks.open_customer_service = support_page_opener(platform, state);
  }
  if (!set_up.update.hooks.backdrop_mask) {
    set_up.update.hooks.backdrop_mask = parts.mask->holder(MaskHolder::update_window);
  }
  if (!set_up.update.downloader) {
    set_up.update.downloader =
        std::make_shared<DownloadEngine>(platform, download_engine_setup(platform));
  }
  if (!set_up.update.environment.parse_package) {
    set_up.update.environment.parse_package =
        keep_package_config(front_end.loop, state.package_config);
  }
  if (!set_up.update.hooks.open_support_page) {
    set_up.update.hooks.open_support_page = support_page_opener(platform, state);
  }
  launch.end_process = set_up.update.hooks.end_process;
  launch.update_flow = connect_update_window(
      hooks, platform, front_end.loop, front_end.update_windows, notice, state,
      state.upgrade_list, state.current_game, std::move(set_up.update));
  connect_launch(hooks, platform, front_end.loop, window, state, std::move(launch));
  auto& model = parts.model;
  model = std::make_unique<MainWindowModel>(platform, front_end.loop, window, notice, state, state,
                                            state.upgrade_list, std::move(hooks),
                                            std::move(set_up.environment));
  // WebCmd and the web view's notifications reach the model from here on; the single-instance
  // registration follows the catalogue load.
  window.set_events(model.get());

  model->start_catalogue();
  return true;
}

MainWindowModel* main_window_model() {
  return window_parts().model.get();
}

BackdropMask* backdrop_mask_rules() {
  return window_parts().mask.get();
}

void release_main_window(MainWindowView& main_window) {
  WindowParts& parts = window_parts();
  if (parts.model) main_window.set_events(nullptr);
  parts.reset();
}

}  // namespace postern

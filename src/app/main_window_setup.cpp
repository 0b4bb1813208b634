#include "app/main_window_setup.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "account/login_connection.h"
#include "postern/profile.h"
#include "serverlist/server_list_fetch.h"
#include "startup/companion_files.h"

namespace postern {
namespace {

// The window's model lives as long as the window: from its set-up to the release (or the end of
// the process).
std::unique_ptr<MainWindowModel>& model_slot() {
  static std::unique_ptr<MainWindowModel> model;
  return model;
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
class ServerListWiring {
 public:
  ServerListWiring(Platform& platform, Ui& ui, LauncherState& state)
      : ui_(ui),
        state_(state),
        login_(
            ui, state.server_list, state.current_game, state,
            [&platform] { return platform.uptime_ms(); }, connection_view(ui)),
        fetcher_(ui, state.waiting_document, fetch_hooks()) {}

  LoginConnection& login() { return login_; }
  ServerListFetcher& fetcher() { return fetcher_; }

 private:
  static LoginConnectionView connection_view(Ui& ui) {
    LoginConnectionView view;
    view.show_status = [&ui](int image) { ui.set_status_picture(image); };
    view.enable_action_buttons = [&ui](bool enabled) { ui.set_action_buttons_enabled(enabled); };
    return view;
  }

  ServerListFetchHooks fetch_hooks() {
    ServerListFetchHooks hooks;
    hooks.show_loading_panel = [this](bool shown) { ui_.set_loading_panel(shown); };
    hooks.document_waiting = [this] { apply_document(); };
    return hooks;
  }

  void apply_document() {
    if (!apply_waiting_document(*state_.waiting_document, state_.startup_state, state_.server_list,
                                state_.upgrade_list)) {
      return;
    }
    if (wants_refresh_thread(state_.server_list.settings, fetcher_.automatic_refresh_running())) {
      fetcher_.start_automatic_refresh(state_.server_list.settings.refresh_seconds);
    }
    ui_.set_server_tree(server_tree_items(state_.server_list));
    ui_.set_status_picture(kStatusListLoaded);
    ui_.set_loading_panel(false);
    // Selecting reports the pick back, so the first item is checked like any other.
    ui_.select_server_item(0);
    ui_.set_action_buttons_enabled(false);
  }

  Ui& ui_;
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

MainWindowSeams main_window_seams(Platform& platform, Ui& ui, LauncherState& state) {
  // Launch, update window and display settings fill their seams here as they come.
  MainWindowSeams seams;
  auto wiring = std::make_shared<ServerListWiring>(platform, ui, state);
  seams.leave_server = [wiring] {
    wiring->login().leave_server();
    wiring->fetcher().stop();
  };
  seams.end_automatic_refresh = [wiring] { wiring->fetcher().end_automatic_refresh(); };
  seams.disable_action_buttons = [&ui] { ui.set_action_buttons_enabled(false); };
  seams.start_server_list = [wiring](const CurrentGame& game) { wiring->fetcher().start(game); };
  seams.server_selected = [wiring](int index) { wiring->login().pick_server(index); };
  seams.enable_first_action_button = [&ui] { ui.enable_first_action_button(); };
  seams.focus_first_action_button = [&ui] { ui.focus_first_action_button(); };
  return seams;
}

bool on_main_window_created(Platform& platform, Ui& ui, LauncherState& state) {
  return on_main_window_created(platform, ui, state, {});
}

bool on_main_window_created(Platform& platform, Ui& ui, LauncherState& state,
                            MainWindowSetUp set_up) {
  state.startup_state = true;

  const std::string instance = single_instance_name(state);
  if (platform.signal_running_instance(instance)) return false;

  ui.set_caption(state.record.install_folder_name);
  state.connection = set_up.connection ? *set_up.connection : profile_connection_values();
  // The operator's branding: its logo here, its logo link through the model, its statistics
  // snippet in the pages as they are built.
  const long long operator_number = catalogue_integer(state.record.operator_id);
  ui.set_logo(operator_number >= 0 && operator_number <= INT_MAX ? static_cast<int>(operator_number)
                                                                 : 0);
  ui.show_main_window();
  state.page_ready = false;

  write_skin(state.run_folder);
  state.skin_path = find_skin_path(state.run_folder);
  if (!state.skin_path.empty()) ui.attach_skin(state.skin_path);
  write_local_database_if_missing(state.run_folder);
  state.local_db.open((state.run_folder / kLocalDatabase).string(), SQLITE_OPEN_READWRITE,
                      /*utf8=*/true);
  platform.set_compatibility_flag(state.executable());
  ensure_desktop_shortcut(platform, state);

  // A model set up before (a second window in one process) ends first, so two never compete.
  release_main_window(ui);
  MainWindowSeams seams =
      set_up.seams ? std::move(*set_up.seams) : main_window_seams(platform, ui, state);
  auto& model = model_slot();
  model = std::make_unique<MainWindowModel>(platform, ui, state, state, state.upgrade_list,
                                            std::move(seams), std::move(set_up.environment));
  // WebCmd and the web view's notifications reach the model from here on; the single-instance
  // registration follows the catalogue load.
  ui.set_events(model.get());

  model->start_catalogue();
  return true;
}

MainWindowModel* main_window_model() {
  return model_slot().get();
}

void release_main_window(Ui& ui) {
  auto& model = model_slot();
  if (!model) return;
  ui.set_events(nullptr);
  model.reset();
}

}  // namespace postern

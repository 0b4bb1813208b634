#include "window/main_window_model.h"

#include <algorithm>
#include <climits>

#include "base/ascii.h"
#include "base/launcher_files.h"
#include "base/text_codecs.h"
#include "catalogue/pages.h"
#include "postern/profile.h"

namespace postern {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kStartPageInterval{2'000};
constexpr milliseconds kPeriodicRefreshInterval{900'000};
constexpr milliseconds kNoticeTickInterval{20};
constexpr milliseconds kShortTickInterval{10};
constexpr milliseconds kReadySettle{100};
constexpr int kDirectStartAccountMode = 3;
constexpr char kDisplaySettingsFile[] = "ZevoZuRez.ini";

// The web view opens file:///html/NAME (slash or backslash) from the run folder's html folder.
Utf8String local_page_url(const char* separator, const char* file_name) {
  return std::string("file:///html") + separator + file_name;
}

// A game folder comes from a page's WebCmd call: it must name one folder inside the run folder.
bool plain_folder_name(GbkView name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == GbkView::npos;
}

// The entry of `folder` named `name` in any letter case (the game's files come from Windows,
// where case does not matter); the exact name wins. Empty when there is none.
fs::path find_ignoring_case(const fs::path& folder, const fs::path& name) {
  std::error_code error;
  if (fs::exists(folder / name, error)) return folder / name;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (ascii_equal_ignoring_case(utf8_from_path(it->path().filename()), utf8_from_path(name))) {
      return it->path();
    }
  }
  return {};
}

}  // namespace

MainWindowModel::MainWindowModel(Platform& platform, LoopService& loop, MainWindowView& view,
                                 NoticeView& notice, const LauncherIdentity& identity,
                                 MainWindowState& state, UpgradeList& upgrade_list,
                                 MainWindowHooks hooks, CatalogueEnvironment environment)
    : platform_(platform),
      loop_(loop),
      view_(view),
      notice_(notice),
      identity_(identity),
      state_(state),
      upgrade_list_(upgrade_list),
      hooks_(std::move(hooks)),
      environment_(std::move(environment)),
      gate_([&loop](std::function<void()> task) { loop.post(std::move(task)); }) {}

MainWindowModel::~MainWindowModel() {
  // Closed first, so that a worker that ends now posts nothing to a Ui that may have gone.
  gate_.close();
  workers_.join_all();  // every wait of the work is bounded or honours the stop
  repairs_.join_all();  // the deletion honours the stop between files
}

// ---- catalogue work ----

int MainWindowModel::operator_number() const {
  const long long value = catalogue_integer(identity_.record.operator_id);
  return value > INT_MAX || value < INT_MIN ? 0 : static_cast<int>(value);
}

CatalogueSource MainWindowModel::catalogue_source() const {
  CatalogueSource source;
  source.connection = state_.connection;
  source.operator_id = identity_.record.operator_id;
  source.address_services = environment_.address_services;
  return source;
}

std::size_t MainWindowModel::workers_running() const {
  return workers_.running();
}

void MainWindowModel::start_job(Work work) {
  // The newest request wins: older workers are asked to stop, and whatever they still post
  // carries an older generation and is dropped.
  workers_.request_stop_all();
  reload_running_ = false;
  const std::uint64_t generation = gate_.advance();
  busy_ = true;
  // Runs on the worker thread: only `work`, its copies and the gate. The posted task runs on the
  // UI thread, and only while the model exists, so `this` is safe there.
  const bool started = workers_.start(
      [this, gate = gate_, generation, work = std::move(work)](std::stop_token stop) {
        Apply apply = work(stop);
        if (!apply || stop.stop_requested()) return;
        gate.post(generation, [this, apply = std::move(apply)] {
          busy_ = false;
          apply(*this);
        });
      });
  if (!started) busy_ = false;
}

void MainWindowModel::start_catalogue() {
  CatalogueRequest request;
  request.source = catalogue_source();
  request.default_game_id = identity_.record.default_game_id;
  request.run_folder = identity_.run_folder;
  request.executable = identity_.executable();
  request.last_load_ms = state_.last_catalogue_load;
  request.now_ms = platform_.uptime_ms();
  request.environment = environment_;
  start_job([request = std::move(request)](std::stop_token stop) -> Apply {
    auto outcome = std::make_shared<CatalogueOutcome>(catalogue_thread(request, stop));
    return [outcome](MainWindowModel& model) { model.apply_start(std::move(*outcome)); };
  });
}

void MainWindowModel::apply_start(CatalogueOutcome outcome) {
  if (outcome.from_database()) {
    if (outcome.load.status == CatalogueLoadStatus::loaded) {
      state_.game_list = std::move(outcome.load.games);
      state_.config = std::move(outcome.load.config);
      show_notice_line(state_.config.gg);
      build_all_games_page_now();
      state_.last_catalogue_load = platform_.uptime_ms();
    }
    if (outcome.default_game) select_default_game(*outcome.default_game);
    offer_self_update(outcome.self_update);
  } else {
    if (outcome.default_game) {
      select_default_game(*outcome.default_game);
      offer_self_update(outcome.self_update);
      if (state_.current_game.account_mode > 1 && hooks_.enable_first_action_button) {
        hooks_.enable_first_action_button();
      }
    } else if (outcome.default_game_failed) {
      notice_.show_notice(kDefaultGameFailedNotice);
    }
    if (outcome.web_config) {
      state_.config = outcome.web_config->config;
      if (outcome.web_config->notice_shown) show_notice_line(state_.config.gg);
    }
  }
  state_.start_page_url = std::move(outcome.start_page_url);
  finish_start_up();
}

void MainWindowModel::select_default_game(const DefaultGame& found) {
  state_.current_game = found.game;
  state_.default_game = found.game;
  view_.set_game_name(found.game.folder);
  view_.set_back_to_default_enabled(false);
}

void MainWindowModel::offer_self_update(const std::optional<UpgradeEntry>& entry) {
  if (!entry) return;
  upgrade_list_.push_back(*entry);
  // Until the update window exists nothing is shown: the launcher goes on with its current copy,
  // and the entry waits in the upgrade list for the next update window.
  if (hooks_.open_update_window) hooks_.open_update_window();
}

void MainWindowModel::show_notice_line(GbkView text) {
  const std::size_t limit = static_cast<std::size_t>(INT_MAX / kNoticePixelsPerByte);
  const int width = static_cast<int>(std::min(text.size(), limit)) * kNoticePixelsPerByte;
  view_.set_notice_line(text, width);
  notice_timer_ = loop_.start_timer(kNoticeTickInterval, [this] { on_notice_tick(); });
}

void MainWindowModel::show_display_settings_of(GbkView folder) {
  if (!hooks_.show_display_settings || !plain_folder_name(folder)) return;
  const fs::path game_folder = find_ignoring_case(identity_.run_folder, path_from_gbk(folder));
  if (game_folder.empty()) return;
  const fs::path ini = find_ignoring_case(game_folder, kDisplaySettingsFile);
  if (!ini.empty()) hooks_.show_display_settings(ini);
}

void MainWindowModel::finish_start_up() {
  show_display_settings_of(state_.current_game.folder);

  periodic_refresh_timer_ =
      loop_.start_timer(kPeriodicRefreshInterval, [this] { refresh_catalogue(); });
  set_favourite_from_database();
  start_page_timer_ = loop_.start_timer(kStartPageInterval, [this] { reload_start_page(); });
  if (hooks_.short_tick) {
    short_tick_timer_ = loop_.start_timer(kShortTickInterval, [this] { hooks_.short_tick(); });
  }

  if (hooks_.start_server_list) hooks_.start_server_list(state_.current_game);

  remove_update_backup(identity_.executable());

  // A later start of this copy asks this one to come to the front; the request arrives on a
  // platform thread and goes through the UI thread.
  LoopService& loop = loop_;
  MainWindowView& view = view_;
  platform_.register_instance(single_instance_name(identity_), [&loop, &view] {
    loop.post([&view] { view.present_main_window(); });
  });

  if (hooks_.focus_first_action_button) hooks_.focus_first_action_button();

  handle_delete_marker(platform_.private_temp_folder() / kDelDat, identity_.executable());
}

// ---- pages ----

void MainWindowModel::build_all_games_page_now() {
  build_all_games_page(identity_.run_folder, state_.game_list,
                       statistics_snippet(operator_number()));
}

void MainWindowModel::load(Utf8View url) {
  state_.allow_next_navigation.approve(url);
  view_.load_url(url);
}

void MainWindowModel::load_start_page() {
  if (!state_.start_page_url.empty()) load(state_.start_page_url);
}

void MainWindowModel::reload_then_load_start_page(bool supersede) {
  const std::uint64_t now = platform_.uptime_ms();
  if (!catalogue_local() || !catalogue_load_due(state_.last_catalogue_load, now)) {
    load_start_page();
    return;
  }
  if (reload_running_ && !supersede) return;  // the running reload loads the page when it ends
  const CatalogueSource source = catalogue_source();
  const std::uint64_t last = state_.last_catalogue_load;
  start_job([environment = environment_, source, last, now](std::stop_token stop) -> Apply {
    auto load = std::make_shared<CatalogueLoad>(
        load_catalogue_with(environment, source, false, last, now, stop));
    return [load](MainWindowModel& model) { model.apply_reload(*load); };
  });
  reload_running_ = true;
}

void MainWindowModel::apply_reload(const CatalogueLoad& load) {
  reload_running_ = false;
  // A reload that cannot reach the database keeps the catalogue and the page the player has.
  if (load.status == CatalogueLoadStatus::loaded) {
    state_.game_list = load.games;
    build_all_games_page_now();
    state_.last_catalogue_load = platform_.uptime_ms();
  }
  load_start_page();
}

void MainWindowModel::reload_start_page() {
  if (state_.start_page_url.empty()) return;
  reload_then_load_start_page(false);
}

void MainWindowModel::refresh_catalogue() {
  view_.set_refresh_busy(true);
  reload_then_load_start_page(true);
}

void MainWindowModel::show_all_games() {
  view_.set_selected_tab(PageTab::all_games);
  if (catalogue_local()) {
    load(local_page_url("/", kAllGamesPage));
  } else {
    load(web_game_list_url(state_.connection.web_base, identity_.record.operator_id));
  }
}

void MainWindowModel::show_id_page(IdPageKind kind, PageTab tab) {
  view_.set_selected_tab(tab);
  const GbkString ids =
      kind == IdPageKind::favourites ? favourite_ids(state_.local_db) : recent_ids(state_.local_db);
  if (!catalogue_local()) {
    load(id_page_web_url(state_.connection.web_base, identity_.record.operator_id, ids));
    return;
  }
  const bool favourites = kind == IdPageKind::favourites;
  const char* file_name = favourites ? kFavouritesPage : kRecentGamesPage;
  build_id_page(identity_.run_folder, state_.game_list, ids, file_name, false, {});
  load(local_page_url(favourites ? "\\" : "/", file_name));
}

void MainWindowModel::show_favourites() {
  show_id_page(IdPageKind::favourites, PageTab::favourites);
}

void MainWindowModel::show_recent() {
  show_id_page(IdPageKind::recent, PageTab::recent);
}

void MainWindowModel::search(GbkView text) {
  if (text.empty()) return;
  if (catalogue_local()) {
    GbkString ids;
    for (const auto& game : state_.game_list) {
      if (game.gamename.find(text) == GbkString::npos &&
          game.introduce.find(text) == GbkString::npos) {
        continue;
      }
      if (!ids.empty()) ids += ',';
      ids += game.id;
    }
    build_id_page(identity_.run_folder, state_.game_list, ids, kSearchPage, true, text);
    load(local_page_url("/", kSearchPage));
    return;
  }
  // The words are percent-encoded, so that "&", "#" or "+" in them reach the operator's page
  // as words and not as parts of the address.
  load(web_game_list_url(state_.connection.web_base, identity_.record.operator_id) +
       "&names=" + url_encode(gbk_to_utf8_text(text)));
  view_.clear_search();
}

// ---- choosing a game ----

void MainWindowModel::choose_game(const std::array<GbkString, 6>& arguments) {
  const bool stopped_fetch = hooks_.leave_server && hooks_.leave_server();
  state_.startup_state = false;

  CurrentGame& game = state_.current_game;
  game.folder = arguments[0];
  show_display_settings_of(game.folder);

  // The same row clicked again: the game and its server list stay as they are. Unless leaving
  // the server has just stopped the fetch of that list (a double click): then it starts again,
  // or the loading panel would stay over an empty tree.
  if (arguments[1] == game.id && catalogue_integer(arguments[4]) == 0 && !stopped_fetch) return;

  if (hooks_.end_automatic_refresh) hooks_.end_automatic_refresh();
  game.id = arguments[1];
  game.server_list_address = arguments[2];
  game.package_address = arguments[3];
  game.server_list_address2 = arguments[5];
  game.account_mode = account_mode_value(arguments[4]);
  view_.set_game_name(game.folder);
  view_.set_back_to_default_enabled(game.id != state_.default_game.id);

  if (game.account_mode < kDirectStartAccountMode) {
    set_favourite_from_database();
    if (hooks_.start_server_list) hooks_.start_server_list(game);
  } else if (hooks_.launch_direct) {
    hooks_.launch_direct(game);
  }
}

void MainWindowModel::back_to_default_game() {
  if (hooks_.disable_action_buttons) hooks_.disable_action_buttons();
  view_.set_back_to_default_enabled(false);
  state_.current_game = state_.default_game;
  view_.set_game_name(state_.current_game.folder);
  // The toggle follows the current game whenever it changes, this way back included.
  set_favourite_from_database();
  if (hooks_.start_server_list) hooks_.start_server_list(state_.current_game);
}

// ---- favourites ----

void MainWindowModel::set_favourite_from_database() {
  favourite_ = is_favourite(state_.local_db, state_.current_game.id);
  view_.set_favourite(favourite_);
}

void MainWindowModel::toggle_favourite() {
  if (!favourite_) {
    add_favourite(state_.local_db, state_.current_game.id);
    favourite_ = true;
  } else {
    remove_favourite(state_.local_db, state_.current_game.id);
    favourite_ = false;
  }
  view_.set_favourite(favourite_);
}

// ---- the web view ----

bool MainWindowModel::on_navigation(const Navigation& navigation) {
  switch (state_.allow_next_navigation.decide(navigation, platform_.uptime_ms())) {
    case NavigationVerdict::allow:
      // A redirect goes on with the load whose overlay is already up.
      if (!navigation.redirect) view_.set_web_loading(true);
      return true;
    case NavigationVerdict::hand_to_browser:
      platform_.open_with_default_handler(navigation.url);
      return false;
    case NavigationVerdict::cancel:
      return false;
  }
  return false;
}

void MainWindowModel::on_document_ready() {
  view_.repaint_web_view();
  loop_.wait_processing_events(kReadySettle);
  state_.page_ready = true;
  start_page_timer_.reset();
  view_.set_web_loading(false);
  view_.set_refresh_busy(false);
}

void MainWindowModel::on_notice_tick() {
  view_.move_notice_line();
}

void MainWindowModel::on_logo_link() {
  if (operator_number() == 1 && is_web_address(profile::kLogoLink1)) {
    platform_.open_with_default_handler(profile::kLogoLink1);
  }
}

void MainWindowModel::on_server_selected(int index) {
  if (hooks_.server_selected) hooks_.server_selected(index);
}

// ---- MainWindowEvents ----

void MainWindowModel::on_web_cmd(const std::array<GbkString, 6>& arguments) {
  choose_game(arguments);
}

void MainWindowModel::on_tab(PageTab tab) {
  switch (tab) {
    case PageTab::all_games:
      show_all_games();
      break;
    case PageTab::favourites:
      show_favourites();
      break;
    case PageTab::recent:
      show_recent();
      break;
  }
}

void MainWindowModel::on_search(GbkView text) {
  search(text);
}

void MainWindowModel::on_refresh() {
  refresh_catalogue();
}

void MainWindowModel::on_back_to_default() {
  back_to_default_game();
}

void MainWindowModel::on_favourite_toggle() {
  toggle_favourite();
}

void MainWindowModel::on_repair() {
  repair_resources();
}

void MainWindowModel::on_open_registration() {
  if (hooks_.open_registration) hooks_.open_registration();
}

void MainWindowModel::on_open_password_change() {
  if (hooks_.open_password_change) hooks_.open_password_change();
}

void MainWindowModel::on_open_password_recovery() {
  if (hooks_.open_password_recovery) hooks_.open_password_recovery();
}

void MainWindowModel::on_customer_service() {
  if (hooks_.open_customer_service) hooks_.open_customer_service();
}

void MainWindowModel::on_minimise() {
  view_.minimise_main_window();
}

void MainWindowModel::on_start_game() {
  if (hooks_.start_game) hooks_.start_game();
}

void MainWindowModel::on_window_mode_clicked() {
  if (hooks_.window_mode_clicked) hooks_.window_mode_clicked();
}

void MainWindowModel::on_resolution_chosen(int index) {
  if (hooks_.resolution_chosen) hooks_.resolution_chosen(index);
}

// ---- resource repair ----

void MainWindowModel::repair_resources() {
  if (repairing_) return;
  const GbkString folder = state_.current_game.folder;
  if (folder.empty()) {
    notice_.show_notice(kRepairNoGameNotice);
    return;
  }
  repairing_ = true;
  view_.set_repair_enabled(false);
  // The worker works on copies; its result runs on the UI thread only while the model exists.
  const bool started = repairs_.start(
      [this, gate = gate_, run_folder = identity_.run_folder, folder](std::stop_token stop) {
        const RepairOutcome outcome = delete_game_folder(run_folder, folder, stop);
        gate.post([this, outcome] { finish_repair(outcome); });
      });
  if (!started) finish_repair(RepairOutcome::failed);
}

void MainWindowModel::finish_repair(RepairOutcome outcome) {
  repairing_ = false;
  repairs_.reap();
  notice_.show_notice(outcome == RepairOutcome::repaired ? kRepairDoneNotice : kRepairFailedNotice);
  view_.set_repair_enabled(true);
}

}  // namespace postern

#pragma once
// The main window's logic with no widget in it: choosing a game, the web view's navigation policy,
// the start page and its timers, refresh, the page tabs, search, going back to the default game,
// the favourite toggle, the notice line, and the catalogue work that fills the window at start.
//
// Threads: every member function runs on the UI thread (the front end calls the events there,
// the loop service its timers). Catalogue work runs on worker threads (std::jthread) that touch
// neither the front end nor the launcher state: they work on copies and hand their result back
// through the model's gate (base/workers.h), and the UI thread applies it. A newer catalogue
// request supersedes an older one by the gate's generation: the older worker is asked to stop and
// its result is dropped; no thread is ever killed.
#include <array>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "base/workers.h"
#include "catalogue/catalogue.h"
#include "catalogue/favourites.h"
#include "platform/platform.h"
#include "startup/launcher_identity.h"
#include "ui/loop_service.h"
#include "ui/main_window_view.h"
#include "ui/notice_view.h"
#include "update/repair.h"
#include "update/upgrade_entry.h"
#include "window/main_window_state.h"
#include "window/navigation_rule.h"

namespace postern {

// What other parts of the launcher do at the model's turns. Each is filled by the part that owns
// the work; an empty one does nothing. All are called on the UI thread.
struct MainWindowHooks {
  // Choosing a game, first of all: close the login-server check connection, drop a waiting server
  // list document, disable the four action buttons, show the game-chosen status picture, end the
  // server-check and server-list threads. True when that stopped a server-list fetch that was
  // under way. (Server list.)
  std::function<bool()> leave_server;
  // Choosing a game other than the current one: end the automatic refresh thread. (Server list.)
  std::function<void()> end_automatic_refresh;
  // Going back to the default game: disable the four action buttons. (Server list.)
  std::function<void()> disable_action_buttons;
  // Start the server-list thread for `game`: empty the receive buffer, show the loading panel and
  // fetch from `server_list_address` with `server_list_address2` as its fallback, or from
  // `server_list_address2` directly when the first is empty. (Server list.)
  std::function<void(const CurrentGame& game)> start_server_list;
  // The server tree's selection changed: `index` is the item's place in the tree list, -1 for
  // none. (Server list.)
  std::function<void(int index)> server_selected;
  // Start a game of account mode 3 or more directly. (Launch.)
  std::function<void(const CurrentGame& game)> launch_direct;
  // Show the client display settings of a game's ZevoZuRez.ini in the window-mode toggle and the
  // resolution list. (Display settings.)
  std::function<void(const std::filesystem::path& ini)> show_display_settings;
  // The launcher is out of date and its kind-1 entry is in the upgrade list: open the update
  // window modally; after a self-update it ends the process with exit code 0. (Update.)
  std::function<void()> open_update_window;
  // Web fallback with a default game of account mode above 1: enable the first action button.
  std::function<void()> enable_first_action_button;
  // End of the start-up: give the focus to the first action button.
  std::function<void()> focus_first_action_button;
  // The work of the 10 ms timer armed at the end of the start-up; the timer is armed only when
  // there is work for it.
  std::function<void()> short_tick;
  // The start button: launch the current game on the picked server. (Launch.)
  std::function<void()> start_game;
  // The window-mode toggle was clicked: flip it. (Display settings.)
  std::function<void()> window_mode_clicked;
  // The player chose a resolution. (Display settings.)
  std::function<void(int index)> resolution_chosen;
  // The account buttons: open the registration, password-change or password-recovery window.
  // (Accounts.)
  std::function<void()> open_registration;
  std::function<void()> open_password_change;
  std::function<void()> open_password_recovery;
  // The customer-service control: open the operator's support page. (Launch.)
  std::function<void()> open_customer_service;
};

class MainWindowModel : public MainWindowEvents {
 public:
  // The identity, the window's state and the upgrade list must outlive the model.
  MainWindowModel(Platform& platform, LoopService& loop, MainWindowView& view, NoticeView& notice,
                  const LauncherIdentity& identity, MainWindowState& state,
                  UpgradeList& upgrade_list, MainWindowHooks hooks = {},
                  CatalogueEnvironment environment = {});
  // Asks every worker to stop and waits for them and stops the window's timers; touches neither
  // the views nor the state, so it may run after they have gone.
  ~MainWindowModel() override;
  MainWindowModel(const MainWindowModel&) = delete;
  MainWindowModel& operator=(const MainWindowModel&) = delete;

  MainWindowHooks& hooks() { return hooks_; }

  // The catalogue thread: starts the start-up catalogue work on a worker and returns at once.
  // When its result arrives the model applies it: the catalogue, the default game, the notice
  // line, the start page, the timers and the closing steps of the start-up.
  void start_catalogue();
  // True while catalogue work is under way whose result is still wanted.
  bool catalogue_busy() const { return busy_; }
  // Workers that have not ended yet, superseded ones included.
  std::size_t workers_running() const;

  // ---- MainWindowEvents ----
  void on_web_cmd(const std::array<GbkString, 6>& arguments) override;
  void on_start_game() override;
  void on_window_mode_clicked() override;
  void on_resolution_chosen(int index) override;
  bool on_navigation(const Navigation& navigation) override;
  void on_document_ready() override;
  void on_tab(PageTab tab) override;
  void on_search(GbkView text) override;
  void on_refresh() override;
  void on_back_to_default() override;
  void on_favourite_toggle() override;
  // Operator 1's logo opens its link in the user's browser; the others have none.
  void on_logo_link() override;
  void on_server_selected(int index) override;
  void on_repair() override;
  void on_open_registration() override;
  void on_open_password_change() override;
  void on_open_password_recovery() override;
  void on_customer_service() override;
  void on_minimise() override;

  // ---- the window's operations ----
  // WebCmd: the six values of a clicked row (folder, id, server list, package, account mode,
  // second server list).
  void choose_game(const std::array<GbkString, 6>& arguments);
  void show_all_games();
  void show_favourites();
  void show_recent();
  void search(GbkView text);
  // The start-page timer's work: rebuild (when held locally and due) and load the start page.
  void reload_start_page();
  void refresh_catalogue();
  void back_to_default_game();
  void toggle_favourite();
  void on_notice_tick();
  // The resource repair: with a game chosen, its folder is deleted on a worker while the repair
  // button is disabled, and the player is told how it went; without one, only a notice.
  void repair_resources();
  bool repairing() const { return repairing_; }

  bool favourite() const { return favourite_; }
  // The integer value of the operator id; 0 when it is none.
  int operator_number() const;

 private:
  using Apply = std::function<void(MainWindowModel&)>;
  using Work = std::function<Apply(std::stop_token)>;

  bool catalogue_local() const { return !state_.game_list.empty(); }
  CatalogueSource catalogue_source() const;

  void start_job(Work work);

  void apply_start(CatalogueOutcome outcome);
  void select_default_game(const DefaultGame& found);
  void offer_self_update(const std::optional<UpgradeEntry>& entry);
  void show_notice_line(GbkView text);
  // The display settings of a game's client folder, when it has its settings file.
  void show_display_settings_of(GbkView folder);
  void finish_start_up();

  // Rebuilds the all-games page when the catalogue is held locally and the last load is old
  // enough, then loads the start page. With `supersede`, a reload already under way is replaced
  // by a new one; without, the running one loads the start page when it ends.
  void reload_then_load_start_page(bool supersede);
  void apply_reload(const CatalogueLoad& load);
  void build_all_games_page_now();
  void load_start_page();
  void load(Utf8View url);
  void show_id_page(IdPageKind kind, PageTab tab);
  void set_favourite_from_database();
  void finish_repair(RepairOutcome outcome);

  Platform& platform_;
  LoopService& loop_;
  MainWindowView& view_;
  NoticeView& notice_;
  const LauncherIdentity& identity_;
  MainWindowState& state_;
  UpgradeList& upgrade_list_;
  MainWindowHooks hooks_;
  CatalogueEnvironment environment_;
  bool favourite_ = false;

  PostGate gate_;
  bool busy_ = false;
  bool reload_running_ = false;
  WorkerGroup workers_;
  bool repairing_ = false;
  WorkerGroup repairs_;  // apart from the catalogue's, which a newer request stops

  // The window's timers, each repeating until its handle is reset; last, so that they stop
  // before anything their ticks use goes.
  TimerHandle start_page_timer_;        // until the first page is ready
  TimerHandle periodic_refresh_timer_;  // the catalogue refresh
  TimerHandle notice_timer_;            // moves the scrolling notice line
  TimerHandle short_tick_timer_;        // MainWindowHooks::short_tick
};

}  // namespace postern

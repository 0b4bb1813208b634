// postern: the launcher. The core decides everything; this file only picks the Linux platform
// and the GTK front end.
#include <gtk/gtk.h>

#include <cstdio>

#include "app/start_routine.h"
#include "gui/gtk/account_windows.h"
#include "gui/gtk/backdrop_mask.h"
#include "gui/gtk/gtk_ui.h"
#include "gui/gtk/main_window_view.h"
#include "gui/gtk/update_window.h"
#include "gui/gtk/web_settings.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  postern::gtk::prepare_web_environment();
  if (!gtk_init_check(&argc, &argv)) {
    // Even the start-up messages are GTK dialogs, so there is nothing to show them on.
    std::fputs("postern: cannot open the display; the launcher needs a graphical session\n",
               stderr);
    return 1;
  }
  // Each part goes before what it depends on: the views before the loop they tell, and the
  // platform first of all, since its single-instance listener posts to the loop and must be
  // stopped while the loop still exists.
  postern::gtk::GtkLoopService loop;
  postern::gtk::GtkMainWindowView main_window(loop);
  postern::gtk::GtkNoticeView notice(main_window);
  postern::gtk::GtkUpdateWindows update_windows(main_window);
  postern::gtk::GtkBackdropMaskView backdrop_mask(main_window);
  // The auxiliary windows are made with the main window, hidden and owned by it; the account
  // windows go before it.
  main_window.create_main_window();
  postern::gtk::GtkAccountWindows accounts(GTK_WINDOW(main_window.widgets()->window));
  postern::LinuxPlatform platform;
  // The launcher's pages are in its own folder's html/.
  main_window.set_run_folder(platform.executable_path().parent_path());
  return postern::program_entry(
      platform, {loop, main_window, notice, update_windows, backdrop_mask,
                 {accounts.registration(), accounts.password_change(),
                  accounts.password_recovery(), accounts.verification()}});
}

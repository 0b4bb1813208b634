/*
 * Builds the registration window: a column of labelled entries from kRows, an agreement row of a
 * tick button, two link buttons and a separator label, and a submit button whose label and picture
 * follow its sensitivity. Each control reports through events_, and a close without events hides
 * the window. The core drives the window through set_layout, which shows or hides the agreement
 * row's parts, moves a link and switches between the full and a compact height, and through
 * set_agreement_ticked and set_submit_picture, which store the state the two draw handlers read at
 * each redraw. update_submit must follow any change to the submit button's sensitivity or picture;
 * set_submit_enabled and set_submit_picture both call it.
 */
#include "gui/gtk/registration_window.h"

#include <cmath>
#include <string>

#include "gui/gtk/account_pictures.h"

namespace postern::gtk {
namespace {

// Rows start 14 px below the shared account header, 40 px apart.
constexpr int kFirstRowTop = kAccountHeaderHeight + 14;
constexpr int kRowPitch = 40;
// The agreement row sits 6 px below where a row after the last field would start.
constexpr int kAgreementTop = kFirstRowTop + kRegistrationFields * kRowPitch + 6;
constexpr int kAgreementHeight = 26;
constexpr int kTickLeft = 36;
constexpr int kTickWidth = 128;
constexpr int kUserLinkLeft = 171;
constexpr int kUserLinkWidth = 116;
// Left to right: user link 171..287, separator 287..305, privacy link 305..397.
constexpr int kSeparatorLeft = kUserLinkLeft + kUserLinkWidth;
constexpr int kSeparatorWidth = 18;
constexpr int kPrivacyLinkLeft = kSeparatorLeft + kSeparatorWidth;
constexpr int kPrivacyLinkWidth = 92;
constexpr int kSubmitWidth = 240;
constexpr int kSubmitHeight = 44;
// Centres the submit button across the window.
constexpr int kSubmitLeft = (kRegistrationWidth - kSubmitWidth) / 2;

struct FieldRow {
  const char* caption;
  bool secret;
};

// In the order of RegistrationField.
constexpr FieldRow kRows[kRegistrationFields] = {
    {"账　　号", false},   {"密　　码", true},    {"确认密码", true},
    {"真实姓名", false},   {"身份证号", false},   {"出生日期", false},
    {"密保问题一", false}, {"密保答案一", false}, {"密保问题二", false},
    {"密保答案二", false},
};

// Each link is a reliefless button placed on the agreement row's line at the given left edge.
GtkWidget* link_button(GtkWidget* body, const char* text, int left, int width) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  add_style_class(button, "account-link");
  gtk_widget_set_size_request(button, width, kAgreementHeight);
  gtk_fixed_put(GTK_FIXED(body), button, left, kAgreementTop);
  gtk_widget_show_all(button);
  return button;
}

// Moves a widget already put in the fixed body; it must have been added with gtk_fixed_put first.
void place(GtkWidget* body, GtkWidget* widget, int left, int top) {
  gtk_fixed_move(GTK_FIXED(body), widget, left, top);
}

}  // namespace

GtkRegistrationWindow::GtkRegistrationWindow(GtkWindow* owner) : owner_(owner) {
  parts_ = make_account_window(owner, "postern-registration", "注册账号", kRegistrationWidth,
                               kRegistrationHeight, true);
  GtkWidget* body = parts_.body;
  // Row i holds field i, which is why entry() can index by the field's value.
  for (int row = 0; row < kRegistrationFields; ++row) {
    entries_[static_cast<std::size_t>(row)] =
        add_form_row(body, kRegistrationWidth, kFirstRowTop + row * kRowPitch, kRows[row].caption,
                     kRows[row].secret);
  }
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry(RegistrationField::birth_date)),
                                 "年/月/日，如 1990/01/01");

  // The tick box: its picture and the words before the links, one control.
  tick_ = gtk_button_new();
  // A reliefless button holding both the picture and the words, so either is one click target.
  gtk_button_set_relief(GTK_BUTTON(tick_), GTK_RELIEF_NONE);
  add_style_class(tick_, "agreement-tick");
  GtkWidget* tick_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // The picture is drawn by draw_tick from ticked_.
  tick_picture_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(tick_picture_, 18, 18);
  add_style_class(tick_picture_, "agreement-picture");
  gtk_box_pack_start(GTK_BOX(tick_box), tick_picture_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tick_box), gtk_label_new("我已阅读并同意"), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(tick_), tick_box);
  gtk_widget_set_size_request(tick_, kTickWidth, kAgreementHeight);
  gtk_fixed_put(GTK_FIXED(body), tick_, kTickLeft, kAgreementTop);
  gtk_widget_show_all(tick_);

  user_link_ = link_button(body, "《用户服务协议》", kUserLinkLeft, kUserLinkWidth);
  // The separator is a plain label, so it takes no clicks.
  separator_ = gtk_label_new("和");
  add_style_class(separator_, "account-link-separator");
  gtk_widget_set_size_request(separator_, kSeparatorWidth, kAgreementHeight);
  gtk_fixed_put(GTK_FIXED(body), separator_, kSeparatorLeft, kAgreementTop);
  gtk_widget_show(separator_);
  privacy_link_ = link_button(body, "《隐私政策》", kPrivacyLinkLeft, kPrivacyLinkWidth);

  submit_ = gtk_button_new();
  add_style_class(submit_, "account-button");
  add_style_class(submit_, "registration-submit");
  GtkWidget* submit_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(submit_box, GTK_ALIGN_CENTER);
  submit_picture_area_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(submit_picture_area_, 26, 26);
  gtk_widget_set_valign(submit_picture_area_, GTK_ALIGN_CENTER);
  add_style_class(submit_picture_area_, "submit-picture");
  // Left empty here; set_submit_enabled(false) below fills it through update_submit.
  submit_label_ = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(submit_box), submit_picture_area_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(submit_box), submit_label_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(submit_), submit_box);
  gtk_widget_set_size_request(submit_, kSubmitWidth, kSubmitHeight);
  gtk_fixed_put(GTK_FIXED(body), submit_, kSubmitLeft, kRegistrationSubmitTop);
  gtk_widget_show_all(submit_);
  // The button starts disabled, showing its picture and a waiting or unavailable text until the
  // core enables it.
  set_submit_enabled(false);

  // Each handler gets `this`, so the window object must outlive its widgets' signals.
  g_signal_connect(tick_picture_, "draw", G_CALLBACK(draw_tick), this);
  g_signal_connect(submit_picture_area_, "draw", G_CALLBACK(draw_submit_picture), this);
  g_signal_connect(submit_, "clicked", G_CALLBACK(on_submit), this);
  g_signal_connect(tick_, "clicked", G_CALLBACK(on_tick), this);
  g_signal_connect(user_link_, "clicked", G_CALLBACK(on_user_link), this);
  g_signal_connect(privacy_link_, "clicked", G_CALLBACK(on_privacy_link), this);
  g_signal_connect(parts_.close_button, "button-release-event", G_CALLBACK(on_close_control),
                   this);
  g_signal_connect(parts_.window, "delete-event", G_CALLBACK(on_delete), this);
}

GtkRegistrationWindow::~GtkRegistrationWindow() {
  destroy_account_window(parts_.window, this);
}

GtkWidget* GtkRegistrationWindow::entry(RegistrationField field) const {
  return entries_[static_cast<std::size_t>(field)];
}

// Centres with the height from the last set_layout before presenting, so the window appears
// already in place.
void GtkRegistrationWindow::show_centred() {
  centre_over_owner(parts_.window, owner_, kRegistrationWidth, height_);
  present_account_window(parts_.window);
}

void GtkRegistrationWindow::hide() {
  gtk_widget_hide(parts_.window);
}

void GtkRegistrationWindow::set_layout(const RegistrationLayout& layout) {
  // With the agreement row off, the tick, both links and the separator are all hidden whatever the
  // other flags say.
  const bool row = layout.agreement_row;
  gtk_widget_set_visible(tick_, row);
  gtk_widget_set_visible(user_link_, row && layout.user_agreement_link);
  gtk_widget_set_visible(separator_, row && layout.link_separator);
  gtk_widget_set_visible(privacy_link_, row && layout.privacy_link);

  // The link still shown moves; the other keeps its place for when the layout changes back.
  place(parts_.body, user_link_, kUserLinkLeft, kAgreementTop);
  place(parts_.body, privacy_link_, kPrivacyLinkLeft, kAgreementTop);
  if (layout.moved_link_left != -1) {
    GtkWidget* shown = layout.user_agreement_link ? user_link_ : privacy_link_;
    place(parts_.body, shown, layout.moved_link_left, kAgreementTop);
  }

  // Compact only when the agreement row is hidden and a positive compact height is given; a hidden
  // row with compact_height 0 keeps the full kRegistrationHeight.
  const bool compact = !row && layout.compact_height > 0;
  height_ = compact ? layout.compact_height : kRegistrationHeight;
  // The submit position is chosen apart from the height: with the row hidden and
  // compact_submit_top > 0 it moves even if the height stays full.
  const int submit_top =
      !row && layout.compact_submit_top > 0 ? layout.compact_submit_top : kRegistrationSubmitTop;
  place(parts_.body, submit_, kSubmitLeft, submit_top);
  GtkStyleContext* style = gtk_widget_get_style_context(parts_.window);
  // The window's "compact" style class follows the same flag as the height.
  if (compact) {
    gtk_style_context_add_class(style, "compact");
  } else {
    gtk_style_context_remove_class(style, "compact");
  }
  // The body's request must shrink too, or it would hold the window at the full height.
  gtk_widget_set_size_request(parts_.body, kRegistrationWidth, height_);
  // A window that cannot be resized keeps at least its default size: both change.
  gtk_window_set_default_size(GTK_WINDOW(parts_.window), kRegistrationWidth, height_);
  gtk_window_resize(GTK_WINDOW(parts_.window), kRegistrationWidth, height_);
}

GbkString GtkRegistrationWindow::field_text(RegistrationField field) {
  return entry_gbk(entry(field));
}

void GtkRegistrationWindow::set_field_text(RegistrationField field, GbkView text) {
  set_entry_gbk(entry(field), text);
}

void GtkRegistrationWindow::set_password_limit(int characters) {
  for (RegistrationField field :
       {RegistrationField::password, RegistrationField::password_confirmation}) {
    // Only the two password rows take the limit; 0 means no limit in GTK.
    gtk_entry_set_max_length(GTK_ENTRY(entry(field)), characters);
  }
}

void GtkRegistrationWindow::focus_field(RegistrationField field, bool select_all) {
  focus_entry(entry(field), select_all);
}

void GtkRegistrationWindow::set_agreement_ticked(bool ticked) {
  ticked_ = ticked;
  // The redraw makes draw_tick read the new ticked_.
  gtk_widget_queue_draw(tick_picture_);
}

void GtkRegistrationWindow::set_submit_picture(RegistrationSubmitPicture picture) {
  picture_ = picture;
  // The picture only shows while the button is disabled, but is stored at once so it is ready.
  update_submit();
}

void GtkRegistrationWindow::set_submit_enabled(bool enabled) {
  gtk_widget_set_sensitive(submit_, enabled);
  update_submit();
}

void GtkRegistrationWindow::update_submit() {
  // Enabled, the button says what it does; disabled, its picture says why not.
  const bool enabled = gtk_widget_get_sensitive(submit_);
  // The picture area shows only while the button is disabled.
  gtk_widget_set_visible(submit_picture_area_, !enabled);
  const char* text = "立即注册";
  if (!enabled) {
    // The unavailable picture gets one text; each countdown picture gets the other.
    text = picture_ == RegistrationSubmitPicture::unavailable ? "暂不可用" : "请稍候";
  }
  gtk_label_set_text(GTK_LABEL(submit_label_), text);
  // Redrawn so a changed picture shows even when visibility did not change.
  gtk_widget_queue_draw(submit_picture_area_);
}

// Shared by the header control and the delete event, so both close paths behave the same.
void GtkRegistrationWindow::close_requested() {
  if (events_ != nullptr) {
    events_->on_close();
  } else {
    hide();
  }
}

void GtkRegistrationWindow::on_submit(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkRegistrationWindow*>(data);
  // Each control's click is dropped while no events are set.
  if (self->events_ != nullptr) self->events_->on_submit();
}

void GtkRegistrationWindow::on_tick(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkRegistrationWindow*>(data);
  if (self->events_ != nullptr) self->events_->on_agreement_clicked();
}

void GtkRegistrationWindow::on_user_link(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkRegistrationWindow*>(data);
  if (self->events_ != nullptr) self->events_->on_user_agreement_link();
}

void GtkRegistrationWindow::on_privacy_link(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkRegistrationWindow*>(data);
  if (self->events_ != nullptr) self->events_->on_privacy_link();
}

gboolean GtkRegistrationWindow::on_close_control(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Only a primary-button release closes; other events go on to GTK.
  if (!is_primary_release(event)) return FALSE;
  static_cast<GtkRegistrationWindow*>(data)->close_requested();
  return TRUE;
}

gboolean GtkRegistrationWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkRegistrationWindow*>(data)->close_requested();
  return TRUE;  // never destroyed: the window is made once
}

gboolean GtkRegistrationWindow::draw_tick(GtkWidget* area, cairo_t* cr, gpointer data) {
  const auto* self = static_cast<GtkRegistrationWindow*>(data);
  draw_agreement_tick(cr, gtk_widget_get_allocated_width(area),
                      gtk_widget_get_allocated_height(area), self->ticked_);
  return FALSE;
}

// The countdown pictures count down: first draws 3, second 2, third 1.
gboolean GtkRegistrationWindow::draw_submit_picture(GtkWidget* area, cairo_t* cr, gpointer data) {
  const auto* self = static_cast<GtkRegistrationWindow*>(data);
  const double width = gtk_widget_get_allocated_width(area);
  const double height = gtk_widget_get_allocated_height(area);
  // A value outside the four cases leaves the area undrawn.
  switch (self->picture_) {
    case RegistrationSubmitPicture::countdown_first:
      draw_countdown_picture(cr, width, height, 3);
      break;
    case RegistrationSubmitPicture::countdown_second:
      draw_countdown_picture(cr, width, height, 2);
      break;
    case RegistrationSubmitPicture::countdown_third:
      draw_countdown_picture(cr, width, height, 1);
      break;
    case RegistrationSubmitPicture::unavailable:
      draw_unavailable_picture(cr, width, height);
      break;
  }
  return FALSE;
}

}  // namespace postern::gtk

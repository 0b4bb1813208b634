#include "gui/gtk/web_settings.h"

#include <glob.h>

namespace postern::gtk {
namespace {

// The launcher shows one small page at a time. Above the conservative share of this limit a
// process drops its caches and collects garbage; above the strict share it does so harder. The
// kill threshold stays off: a page is never ended for its size.
constexpr guint kMemoryLimitMb = 64;
constexpr double kConservativeThreshold = 0.33;
constexpr double kStrictThreshold = 0.5;
constexpr double kPollSeconds = 5.0;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictThreshold);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollSeconds);
  return settings;
}

// Without a render node there is no graphics hardware to use (a virtual or remote display): the
// accelerated path would only draw through a software GL, costing the web process its libraries
// and buffers for nothing.
bool has_render_node() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

}  // namespace

void prepare_web_environment() {
  if (has_render_node()) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

WebKitWebContext* new_web_context() {
  // The network process reads its settings once, when the first one starts.
  static const bool network_settings_set = [] {
    WebKitMemoryPressureSettings* settings = memory_pressure_settings();
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    webkit_memory_pressure_settings_free(settings);
    return true;
  }();
  static_cast<void>(network_settings_set);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* settings = memory_pressure_settings();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_web_settings(WebKitSettings* settings) {
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace postern::gtk

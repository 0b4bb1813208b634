#pragma once

#include <webkit2/webkit2.h>

namespace postern::gtk {

// Where the display has no graphics hardware, WebKit is told through the environment not to set
// up its hardware drawing paths (the DMA-BUF renderer, accelerated compositing), which would
// only draw through a software GL at the cost of its libraries and buffers in every process.
// Called before any thread starts, as the environment is read by WebKit and its processes; a
// value the user set stays.
void prepare_web_environment();

// The launcher's web context: nothing of a page kept on disk (ephemeral), no memory cache or
// page cache (the pages are small and local or on the operator's server), and WebKit's web and
// network processes asked to give memory back early. Owned by the caller.
WebKitWebContext* new_web_context();

// The view's settings that save memory without changing what a page can do: no
// hardware-accelerated drawing where the display has no graphics hardware anyway.
void apply_web_settings(WebKitSettings* settings);

}  // namespace postern::gtk

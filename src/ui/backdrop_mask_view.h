#pragma once
// The backdrop mask over the main window: a blurred, darkened picture of what the main window
// showed, covering its whole client area, while a secondary window (the update window, an account
// window, the notice window) stands over it. The view only draws it; when it comes and goes is
// the core's (window/backdrop_mask.h). UI thread.

namespace postern {

class BackdropMaskView {
 public:
  BackdropMaskView() = default;
  BackdropMaskView(const BackdropMaskView&) = delete;
  BackdropMaskView& operator=(const BackdropMaskView&) = delete;
  virtual ~BackdropMaskView() = default;

  // Takes a picture of the main window's client area as it shows now, blurs and darkens it and
  // puts it over the whole area, following the window when it moves. A mask that shows already
  // is replaced: there is never more than one. Gone by itself when the main window closes.
  virtual void show_backdrop_mask() = 0;
  // Takes the mask away; without one, nothing happens.
  virtual void remove_backdrop_masks() = 0;
};

}  // namespace postern

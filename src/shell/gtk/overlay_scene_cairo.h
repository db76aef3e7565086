// Paints an overlay scene with cairo and Pango; the caller's clip limits it to the damaged area.
#pragma once

#include <functional>

#include "shell/gtk/overlay_scene.h"

typedef struct _cairo cairo_t;

namespace bx::shell {

// `paint_backdrop` paints the frozen screen under the current clip; "clear" operations call it again.
void paint_scene(cairo_t* cr, const Scene& scene, const std::function<void(cairo_t*)>& paint_backdrop);

}  // namespace bx::shell

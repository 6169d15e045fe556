#pragma once

// The application's icon as the desktop's icon themes take it: square PNG files drawn from the
// one SVG, through GdkPixbuf's SVG loader (librsvg), which GTK already brings.

#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::desktop_entry {

// The SVG drawn at `size` × `size` pixels, as PNG bytes. Fails with the loader's text when the
// SVG cannot be read or no SVG loader is installed.
Result<std::string> render_png(std::string_view svg, int size);

}  // namespace zarn::desktop_entry

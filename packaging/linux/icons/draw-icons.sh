#!/bin/sh
# Renders the application icon from kelvor-toolbox.svg into png/, the sizes the desktop and the window
# use, through gdk-pixbuf's SVG loader (librsvg). Run it after changing the drawing and keep the PNGs
# with the sources.
set -eu
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
for size in (16, 20, 24, 32, 40, 48, 64, 128, 256):
    icon = GdkPixbuf.Pixbuf.new_from_file_at_size("kelvor-toolbox.svg", size, size)
    icon.savev(f"png/kelvor-toolbox-{size}.png", "png", [], [])
PY

// Build tool: renders the window icon's SVG at 256 by 256 and writes its pixels as raw RGBA
// (straight alpha, row after row) and as a C++ source file that holds them as constant data.
//
//   icon_rgba <picture.svg> <out.rgba> <out.cpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

constexpr int kSize = 256;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon_rgba <picture.svg> <out.rgba> <out.cpp>\n";
    return 2;
  }
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, Unref> loaded(gdk_pixbuf_new_from_file_at_scale(argv[1], kSize, kSize, FALSE, &error));
  if (!loaded) {
    std::cerr << "icon_rgba: cannot render " << argv[1] << ": " << (error ? error->message : "unknown error")
              << "\n(the SVG loader of gdk-pixbuf comes with the package librsvg2-common)\n";
    if (error) g_error_free(error);
    return 1;
  }
  std::unique_ptr<GdkPixbuf, Unref> pixbuf(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf.get()) != kSize || gdk_pixbuf_get_height(pixbuf.get()) != kSize ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    std::cerr << "icon_rgba: " << argv[1] << " did not render to 256x256 RGBA\n";
    return 1;
  }

  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{kSize} * kSize * 4);
  for (int row = 0; row < kSize; ++row) {
    const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    rgba.insert(rgba.end(), line, line + kSize * 4);
  }

  std::ofstream raw(argv[2], std::ios::binary);
  raw.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!raw.flush()) {
    std::cerr << "icon_rgba: cannot write " << argv[2] << "\n";
    return 1;
  }

  std::string source =
      "// Generated at build time from config/icon.svg by config/tools/icon_rgba; do not edit.\n"
      "#include \"config/icon.h\"\n\n"
      "namespace tessaflow {\n\n"
      "alignas(16) extern const std::uint8_t kIconRgba[kIconBytes] = {\n";
  char number[8];
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    std::snprintf(number, sizeof number, "%u,", static_cast<unsigned>(rgba[i]));
    source += number;
    source += (i % 32 == 31) ? '\n' : ' ';
  }
  source += "};\n\n}  // namespace tessaflow\n";
  std::ofstream cpp(argv[3], std::ios::binary);
  cpp << source;
  if (!cpp.flush()) {
    std::cerr << "icon_rgba: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}

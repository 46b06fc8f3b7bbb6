// "image": pictures held by number for other commands (window icons and the like).
//   new {rgba: [bytes], width, height} -> rid      from_bytes {bytes: [bytes]} -> rid
//   from_path {path} -> rid                          rgba {rid} -> raw bytes
//   size {rid} -> {width, height}
// Decoding goes through GdkPixbuf on a worker (it may take a while; GdkPixbuf needs no main
// thread) and the image joins the page's resources on the main thread. Every image is kept as
// 8-bit RGBA, of at most kMaxImagePixels pixels; a file is read as the fs service reads one.
#include <fcntl.h>

#include <limits>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/fs_scope.h"
#include "shell/gobject.h"
#include "shell/services/fs_files.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

// A decoded image holds at most 100 million pixels: 400 MB as RGBA. The header's size is
// checked before any pixel is decoded.
constexpr std::uint64_t kMaxImagePixels = 100'000'000;

std::expected<Bytes, std::string> bytes_arg(const Invoke& call, std::string_view key) {
  auto value = call.arg<Json>(key);
  if (!value) return std::unexpected(value.error());
  Bytes out;
  if (value->is_array()) {
    out.reserve(value->size());
    for (const auto& v : *value) {
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255) {
        out.clear();
        break;
      }
      out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    }
    if (out.size() == value->size()) return out;
  }
  return std::unexpected(invalid_args(call.command, key,
                                      "invalid type: " + describe_found(*value) + ", expected an array of bytes (0 to 255)"));
}

// RGBA rows without padding, from any 8-bit RGB or RGBA pixbuf.
Bytes rgba_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes out(static_cast<std::size_t>(width) * height * 4);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + x * channels;
      out[at++] = p[0];
      out[at++] = p[1];
      out[at++] = p[2];
      out[at++] = channels == 4 ? p[3] : 255;
    }
  }
  return out;
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(const Invoke& call, ServiceContext& ctx) {
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return std::unexpected(rid.error());
  std::shared_ptr<Image> image;
  if (*rid <= std::numeric_limits<ResourceTable::Id>::max()) {
    image = ctx.resources().get_as<Image>(static_cast<ResourceTable::Id>(*rid));
  }
  if (!image) return std::unexpected("resource id " + std::to_string(*rid) + " is not an image");
  return image;
}

bool decodable(GdkPixbuf* pixbuf) {
  return gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
         (gdk_pixbuf_get_n_channels(pixbuf) == 3 || gdk_pixbuf_get_n_channels(pixbuf) == 4);
}

void cmd_new(Invoke call, ServiceContext& ctx) {
  auto rgba = bytes_arg(call, "rgba");
  if (!rgba) return call.responder.reject(rgba.error());
  auto width = call.arg<std::uint64_t>("width");
  if (!width) return call.responder.reject(width.error());
  auto height = call.arg<std::uint64_t>("height");
  if (!height) return call.responder.reject(height.error());
  if (*width == 0 || *height == 0 || *width > 65535 || *height > 65535 || rgba->size() != *width * *height * 4) {
    return call.responder.reject("the image's pixels do not match its size: " + std::to_string(rgba->size()) +
                                 " bytes for " + std::to_string(*width) + " by " + std::to_string(*height));
  }
  auto id = ctx.resources().add(std::make_shared<Image>(std::move(*rgba), static_cast<std::uint32_t>(*width),
                                                        static_cast<std::uint32_t>(*height)));
  if (!id) return call.responder.reject(id.error());
  call.responder.resolve(*id);
}

// The picture in `bytes` (any format GdkPixbuf reads), or why not.
std::expected<std::shared_ptr<Image>, std::string> decode(const Bytes& bytes) {
  if (bytes.empty()) return std::unexpected(std::string("the image data is empty"));
  struct Header {
    int width = 0;
    int height = 0;
    bool too_large = false;
  } header;
  GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new());
  // Asking for a size of 0 by 0 as soon as the header is read makes the loader stop before it
  // allocates or decodes a pixel.
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* seen = static_cast<Header*>(data);
                     seen->width = width;
                     seen->height = height;
                     if (width <= 0 || height <= 0 ||
                         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
                       seen->too_large = true;
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                     }
                   }),
                   &header);
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  GErrorPtr error(raw);
  if (header.too_large) {
    return std::unexpected("the image is " + std::to_string(header.width) + " by " + std::to_string(header.height) +
                           " pixels, more than the limit of " + std::to_string(kMaxImagePixels) + " pixels");
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;  // owned by the loader
  if (pixbuf == nullptr || !decodable(pixbuf)) {
    return std::unexpected(std::string(error ? error->message : "unknown format"));
  }
  return std::make_shared<Image>(rgba_of(pixbuf), gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
}

// The picture in a file the user handed over (the fs service's picks and drops), read without
// blocking and within the whole-file limit.
std::expected<std::shared_ptr<Image>, std::string> image_file(const std::string& path, const FsScope& scope) {
  if (path.empty()) return std::unexpected("forbidden path: " + path);
  auto target = resolve_path(path);
  if (!target || !scope.covers(*target)) return std::unexpected("forbidden path: " + path);
  const std::string failed = "failed to read the image " + path + ": ";
  auto fd = open_regular(*target, O_RDONLY);
  if (!fd) return std::unexpected(failed + fd.error().message());
  auto bytes = read_all(fd->get(), kMaxWholeFileBytes);
  if (!bytes) return std::unexpected(failed + bytes.error().message());
  auto image = decode(*bytes);
  if (!image) return std::unexpected(failed + image.error());
  return image;
}

// Runs `make` on a worker and answers with the resource number of its image, given out on the
// main thread.
void answer_image(Invoke call, ServiceContext& ctx,
                  std::function<std::expected<std::shared_ptr<Image>, std::string>()> make) {
  ServiceContext* context = &ctx;
  ctx.spawn([call = std::move(call), make = std::move(make), context] {
    auto image = make();
    if (!image) return call.responder.reject(image.error());
    context->on_main([call, image = std::move(*image), context] {
      auto id = context->resources().add(image);
      if (!id) return call.responder.reject(id.error());
      call.responder.resolve(*id);
    });
  });
}

void cmd_from_bytes(Invoke call, ServiceContext& ctx) {
  auto bytes = bytes_arg(call, "bytes");
  if (!bytes) return call.responder.reject(bytes.error());
  answer_image(std::move(call), ctx, [bytes = std::make_shared<Bytes>(std::move(*bytes))]()
                                         -> std::expected<std::shared_ptr<Image>, std::string> {
    auto image = decode(*bytes);
    if (!image) return std::unexpected("failed to decode the image: " + image.error());
    return image;
  });
}

void cmd_from_path(Invoke call, ServiceContext& ctx) {
  auto path = call.arg<std::string>("path");
  if (!path) return call.responder.reject(path.error());
  FsScope* scope = &ctx.fs_scope();
  answer_image(std::move(call), ctx, [path = std::move(*path), scope] { return image_file(path, *scope); });
}

}  // namespace

Service image_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"new", cmd_new},
      {"from_bytes", cmd_from_bytes},
      {"from_path", cmd_from_path},
      {"rgba",
       [](Invoke call, ServiceContext& ctx) {
         auto image = image_arg(call, ctx);
         if (!image) return call.responder.reject(image.error());
         call.responder.resolve_bytes((*image)->rgba());
       }},
      {"size",
       [](Invoke call, ServiceContext& ctx) {
         auto image = image_arg(call, ctx);
         if (!image) return call.responder.reject(image.error());
         call.responder.resolve(Json{{"width", (*image)->width()}, {"height", (*image)->height()}});
       }},
  };
  return Service{"image", "", command_table(commands::image, handlers), {}};
}

}  // namespace shell

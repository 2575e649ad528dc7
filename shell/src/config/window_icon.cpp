/*
 * Provides the compiled-in window icon and decodes PNG bytes into tightly packed RGBA through a
 * gdk-pixbuf loader. GObjectPtr releases the loader and the alpha-added copy with g_object_unref
 * when they leave scope, so each early return frees them.
 */
#include "config/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace pelmor {

extern const unsigned char WINDOW_ICON_BYTES[];
extern const std::size_t WINDOW_ICON_SIZES[];

namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace

std::string_view window_icon_png() {
  // The first entry of WINDOW_ICON_SIZES is the byte length of the icon that starts
  // WINDOW_ICON_BYTES.
  return {reinterpret_cast<const char*>(WINDOW_ICON_BYTES), WINDOW_ICON_SIZES[0]};
}

std::optional<framework::Image> decode_png_icon(std::string_view png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closing is needed also after a failed write, or the loader complains when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return std::nullopt;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  // Only 8-bit RGB is accepted, which is what the four-bytes-a-pixel copy below relies on.
  if (!decoded || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return std::nullopt;
  // An image without alpha gets an opaque one, so every icon is RGBA.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, false, 0, 0, 0));
  // gdk_pixbuf_add_alpha returns a new pixbuf even when the source already has alpha, and the
  // unique pointer owns that copy.
  if (!rgba) return std::nullopt;

  framework::Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  // Rows may be padded, so the stride can exceed width times four and each row is copied on its
  // own. For width 30 a row holds 120 bytes whatever the stride, giving a buffer of exactly 120 ×
  // height bytes.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.resize(row_bytes * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::memcpy(image.rgba.data() + row * row_bytes, pixels + row * stride, row_bytes);
  return image;
}

}  // namespace pelmor

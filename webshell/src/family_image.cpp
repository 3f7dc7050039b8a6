// The "image" family: straight-alpha RGBA images held as resources, made from
// pixels, from encoded bytes or from a file, decoded by gdk-pixbuf.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <lumra/os_error.hpp>

#include "families.hpp"
#include "family_args.hpp"
#include "webshell/command_args.hpp"
#include "webshell/tasks.hpp"

namespace webshell::detail {
namespace {

// Larger files are refused before they are read: a page's image is an icon
// or a picture, and a decoder given a huge file takes that much memory.
constexpr off_t max_image_file = 64 * 1024 * 1024;

lumra::result<std::shared_ptr<image_resource>> decode(const std::uint8_t* data, std::size_t size) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) error = nullptr;
  if (gdk_pixbuf_loader_write(loader, data, size, &error) == FALSE ||
      gdk_pixbuf_loader_close(loader, &error) == FALSE) {
    return lumra::fail(error != nullptr ? error->message : "the image could not be decoded");
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) return lumra::fail("the image could not be decoded");
  // gdk-pixbuf keeps alpha straight, as images here are.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  auto image = std::make_shared<image_resource>();
  image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const std::size_t row = std::size_t{image->width} * 4;
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image->rgba.reserve(row * image->height);
  for (std::size_t y = 0; y < image->height; ++y) {
    image->rgba.insert(image->rgba.end(), pixels + y * stride, pixels + y * stride + row);
  }
  return image;
}

// Security: only a regular file is read, and the check is made on the opened
// file itself, so a device, a FIFO or a swap after the check is never read.
lumra::result<byte_buffer> read_image_file(const std::string& path) {
  // The system would stop at a NUL and open some other, shorter path.
  if (path.find('\0') != std::string::npos) return lumra::fail("path contains a NUL byte");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return lumra::fail(lumra::os_error_text(errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_later{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return lumra::fail(lumra::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return lumra::fail("not a regular file: " + path);
  if (info.st_size > max_image_file) return lumra::fail("image file too large: " + path);
  byte_buffer content;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return lumra::fail(lumra::os_error_text(errno));
    if (got == 0) break;
    content.insert(content.end(), chunk, chunk + got);
    // A file that grows while it is read is cut off at the same limit.
    if (content.size() > static_cast<std::size_t>(max_image_file)) {
      return lumra::fail("image file too large: " + path);
    }
  }
  return content;
}

command_reply added(const app& shell, lumra::result<std::shared_ptr<image_resource>> image) {
  if (!image.ok()) return error_reply(image.error());
  return command_reply::ok(add_resource(shell, std::move(*image)));
}

command_reply from_pixels(const command_request& request) {
  auto rgba = args::bytes(request, "rgba");
  if (!rgba.ok()) return error_reply(rgba.error());
  auto width = args::id(request, "width");
  if (!width.ok()) return error_reply(width.error());
  auto height = args::id(request, "height");
  if (!height.ok()) return error_reply(height.error());
  const std::uint64_t needed = std::uint64_t{*width} * *height * 4;
  if (*width == 0 || *height == 0 || rgba->size() != needed) {
    return error_reply("the RGBA data has " + std::to_string(rgba->size()) + " bytes, but a " + std::to_string(*width) +
                       "x" + std::to_string(*height) + " image needs " + std::to_string(needed));
  }
  auto image = std::make_shared<image_resource>();
  image->width = *width;
  image->height = *height;
  image->rgba = std::move(*rgba);
  return added(request.shell, std::move(image));
}

// Decoding and file reading wait on the blocking-task pool, not the main loop.
bool decode_later(command_request& request, bool from_file) {
  if (from_file) {
    auto path = required_text(request, "path");
    if (!path.ok()) return answer(request, error_reply(path.error()));
    spawn_blocking([shell = request.shell, reply = request.reply, path = std::move(*path)] {
      auto content = read_image_file(path);
      reply.send(content.ok() ? added(shell, decode(content->data(), content->size())) : error_reply(content.error()));
    });
    return true;
  }
  auto bytes = args::bytes(request, "bytes");
  if (!bytes.ok()) return answer(request, error_reply(bytes.error()));
  spawn_blocking([shell = request.shell, reply = request.reply, bytes = std::move(*bytes)] {
    reply.send(added(shell, decode(bytes.data(), bytes.size())));
  });
  return true;
}

command_reply describe(const command_request& request, bool pixels_wanted) {
  auto rid = args::id(request, "rid");
  if (!rid.ok()) return error_reply(rid.error());
  auto image = find_resource_as<image_resource>(request.shell, *rid);
  if (!image.ok()) return error_reply(image.error());
  if (pixels_wanted) return command_reply::ok_bytes((*image)->rgba);
  return command_reply::ok({{"width", (*image)->width}, {"height", (*image)->height}});
}

bool take_image(command_request& request) {
  const std::string& name = request.name;
  if (name == "new") return answer(request, from_pixels(request));
  if (name == "from_bytes") return decode_later(request, false);
  if (name == "from_path") return decode_later(request, true);
  if (name == "rgba") return answer(request, describe(request, true));
  if (name == "size") return answer(request, describe(request, false));
  return false;
}

}  // namespace

command_family image_family() { return {"image", take_image}; }

}  // namespace webshell::detail

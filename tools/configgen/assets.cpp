// The asset table's entries, the forwarding page and the default window icon.

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "configgen.hpp"

namespace zk::configgen {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPageStart =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zelkora Merchant</title></head>"
    "<body><script>location.replace(";
constexpr std::string_view kPageEnd = ")</script></body></html>";

// Tests only the frame and the quotes around the literal. The origin inside is not compared, since
// collect_assets puts the configured one in its place.
bool looks_like_forwarding_page(std::string_view text) {
  if (!text.starts_with(kPageStart) || !text.ends_with(kPageEnd)) return false;
  std::string_view literal = text.substr(kPageStart.size());
  // remove_suffix must not be asked for more characters than the view holds; the minimum keeps to
  // that.
  literal.remove_suffix(std::min(literal.size(), kPageEnd.size()));
  // At least two characters are needed, or a single quote would count as both the opening and the
  // closing one.
  return literal.size() >= 2 && literal.front() == '"' && literal.back() == '"';
}

// The caller must ensure that at + 3 is inside the span, as indexing is unchecked. Bytes 00 01 00
// 00 give 256. Each byte is widened to unsigned before its shift, so a high top byte never reaches
// a sign bit.
std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
         (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint16_t read_le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Frees what libpng allocated behind the png_image, not the struct itself, which is a local
// variable of the decoder.
struct PngImageCleanup {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below;
    // the cast keeps UTF-8 bytes out of that branch.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line in older script engines; "<" could open "</script>".
    const bool line_separator = c == 0xE2 && i + 2 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    // The two separators are E2 80 A8 and E2 80 A9 in UTF-8, so masking the last bit matches both.
    // Adding 2 to i, plus the loop's own step, skips all three bytes.
    if (line_separator) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // Two hex digits are enough because every character here is below 0x80: "<" is 0x3C and
      // becomes \x3C.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string forwarding_page(std::string_view origin) {
  return std::string(kPageStart) + js_string_literal(origin) + std::string(kPageEnd);
}

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // only for sizes beyond the library's bound
  std::vector<std::uint8_t> out(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // resize afterwards.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    return fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::vector<AssetFile>> collect_assets(ConfigModel& model) {
  const std::string key_name = "build.frontendDist";
  const fs::path folder =
      (model.config_dir / model.settings.config.frontend_dist).lexically_normal();
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return fail(key_name + ": no such folder: " + folder.string());
  model.inputs.push_back(folder);

  std::vector<fs::path> files;
  // An iteration error ends the loop just as reaching the end does; the check after the loop tells
  // the two apart, so a partial listing is never used.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory()) {
      model.inputs.push_back(it->path());  // a file added later changes the folder's time
    } else if (it->is_regular_file()) {
      files.push_back(it->path());
    }
  }
  if (error) return fail(key_name + ": cannot list " + folder.string() + ": " + error.message());

  std::vector<AssetFile> assets;
  bool has_index = false;
  for (const fs::path& file : files) {
    AssetFile asset;
    // For folder "app/dist", the file "app/dist/js/main.js" gets the key "/js/main.js".
    // generic_string keeps forward slashes on Windows too.
    asset.key = "/" + file.lexically_relative(folder).generic_string();
    auto content = read_file(file);
    if (!content) return fail(key_name + ": " + content.error().message);
    model.inputs.push_back(file);
    // Only the index.html at the top matches; one in a subfolder has a longer key and is packed
    // unchanged.
    if (asset.key == "/index.html") {
      has_index = true;
      const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
      if (!looks_like_forwarding_page(text)) {
        return fail(key_name + ": " + file.string() +
                    " is not the forwarding page; it is made from dashboardOrigin (see "
                    "config/README.md)");
      }
      const std::string page = forwarding_page(model.settings.config.dashboard_origin);
      // The swap must come before compression, so that the stored bytes hold the configured
      // origin.
      content->assign(page.begin(), page.end());
    }
    auto compressed = brotli_compress(*content);
    if (!compressed) return std::unexpected(compressed.error());
    asset.brotli = std::move(*compressed);
    assets.push_back(std::move(asset));
  }
  if (!has_index) return fail(key_name + ": " + folder.string() + " has no index.html");
  // Directory iteration has no specified order. Sorting makes equal folders give equal tables,
  // which lets unchanged output be recognized.
  std::ranges::sort(assets, {}, &AssetFile::key);
  return assets;
}

Result<Image> decode_first_ico_image(std::span<const std::uint8_t> ico) {
  // ICONDIR: reserved 0, type 1 (icon), count; then 16-byte entries with size and offset.
  if (ico.size() < 6 + 16 || read_le16(ico, 0) != 0 || read_le16(ico, 2) != 1 ||
      read_le16(ico, 4) == 0) {
    return fail("not an ICO file");
  }
  // The first entry starts at byte 6, so its size is at 14 and its offset at 18. The last byte
  // read is 21, just inside the 22 bytes required above.
  const std::uint32_t size = read_le32(ico, 6 + 8);
  const std::uint32_t offset = read_le32(ico, 6 + 12);
  // Testing offset first keeps the subtraction from wrapping, and adding the two 32-bit values
  // could overflow. In a 1000-byte file, offset 900 leaves 100 bytes, so size 200 is refused.
  if (offset > ico.size() || size > ico.size() - offset)
    return fail("first image lies outside the file");
  const std::span<const std::uint8_t> data = ico.subspan(offset, size);
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() < 8 || std::memcmp(data.data(), kPngSignature, 8) != 0) {
    return fail("first image is not PNG-encoded");
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Set up before the read begins, so every return below releases libpng's state.
  std::unique_ptr<png_image, PngImageCleanup> cleanup(&image);
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return fail(std::string("first image: ") + image.message);
  }
  // The format must be set between the begin and finish calls, as PNG_IMAGE_SIZE depends on it:
  // 32x32 RGBA needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;  // 8-bit, straight (not premultiplied) alpha
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    return fail(std::string("first image: ") + image.message);
  }
  return out;
}

// An empty optional means that no ".ico" is listed, which is not an error. The first one listed
// decides: if it fails to load, later ones are not tried.
Result<std::optional<Image>> load_default_icon(ConfigModel& model) {
  const auto& icon_files = model.settings.config.icon_files;
  for (std::size_t i = 0; i < icon_files.size(); ++i) {
    const fs::path& relative = icon_files[i];
    std::string extension = relative.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".ico") continue;
    // i counts all icon entries, not just ".ico" ones, so the message points at the right place:
    // for "a.png", "b.ico" it is bundle.icon[1].
    const std::string key = "bundle.icon[" + std::to_string(i) + "]";
    const fs::path file = (model.config_dir / relative).lexically_normal();
    auto bytes = read_file(file);
    if (!bytes) return fail(key + ": " + bytes.error().message);
    model.inputs.push_back(file);
    auto image = decode_first_ico_image(*bytes);
    if (!image) return fail(key + ": " + file.string() + ": " + image.error().message);
    if (image->width != 32 || image->height != 32) {
      return fail(key + ": the first image of " + file.string() + " is " +
                  std::to_string(image->width) + "x" + std::to_string(image->height) +
                  ", the default window icon must be 32x32");
    }
    return std::optional<Image>(std::move(*image));
  }
  return std::optional<Image>();
}

}  // namespace zk::configgen

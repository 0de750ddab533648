// Third-party decoder code: compiled without our warning flags (see CMakeLists.txt).
#include "attachments/stb_image_decoder.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Bytes the decoder holds at once on this thread, and the most it may hold. Every block carries its
// size in front so that frees and reallocations are counted exactly.
thread_local std::uint64_t g_live_bytes = 0;
constexpr std::size_t kBlockHeader = 16;

void* budget_malloc(std::size_t size) {
  if (size > attachments::kImageAllocationCap - g_live_bytes) return nullptr;
  // Zeroed: the JPEG decoder reads Huffman tables that no table segment defined (a scan may name
  // any of the four), and takes symbol positions from them; garbage there would index far past
  // the table, while zeros make every lookup fail as a bad code.
  auto* block = static_cast<unsigned char*>(std::calloc(1, size + kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  g_live_bytes += size;
  return block + kBlockHeader;
}

void budget_free(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  g_live_bytes -= size;
  std::free(block);
}

void* budget_realloc(void* pointer, std::size_t size) {
  if (pointer == nullptr) return budget_malloc(size);
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size && size - old_size > attachments::kImageAllocationCap - g_live_bytes) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  g_live_bytes = g_live_bytes - old_size + size;
  return grown + kBlockHeader;
}

}  // namespace

#define STBI_MALLOC(size) budget_malloc(size)
#define STBI_REALLOC(pointer, size) budget_realloc(pointer, size)
#define STBI_FREE(pointer) budget_free(pointer)
#define STBI_MAX_DIMENSIONS 12000
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

static_assert(STBI_MAX_DIMENSIONS == attachments::kImageDimensionCap);

namespace attachments::stb {

namespace {

// The JPEG decoder of this stb_image release builds each Huffman table into fixed arrays of 257
// entries without checking that the table's 16 code counts add up to at most 256, so a hostile
// table writes past them. Every place the decoder could take for a table segment (the bytes FF C4,
// wherever they stand: it resynchronises on any FF) is read as it would read it, short data as
// zeros, and such a table refuses the image before the decoder sees it.
bool has_oversized_huffman_table(std::span<const std::uint8_t> bytes) {
  auto byte_at = [&](std::size_t at) -> std::uint32_t { return at < bytes.size() ? bytes[at] : 0; };
  for (std::size_t marker = 0; marker + 1 < bytes.size(); ++marker) {
    if (bytes[marker] != 0xFF || bytes[marker + 1] != 0xC4) continue;
    std::size_t at = marker + 2;
    long remaining = static_cast<long>((byte_at(at) << 8) | byte_at(at + 1)) - 2;
    at += 2;
    while (remaining > 0 && at < bytes.size()) {
      std::uint32_t codes = 0;
      for (std::size_t i = 0; i < 16; ++i) codes += byte_at(at + 1 + i);
      if (codes > 256) return true;
      at += 17 + codes;
      remaining -= static_cast<long>(17 + codes);
    }
  }
  return false;
}

}  // namespace

base::Result<Rgba> decode_rgba(std::span<const std::uint8_t> bytes, ImageFormat format) {
  stbi__context context;
  stbi__start_mem(&context, bytes.data(), static_cast<int>(bytes.size()));
  // The decoder of the format alone: bytes of another format are not handed to its decoder.
  int signature_fits = 0;
  switch (format) {
    case ImageFormat::Png: signature_fits = stbi__png_test(&context); break;
    case ImageFormat::Jpeg: signature_fits = stbi__jpeg_test(&context); break;
    case ImageFormat::Gif: signature_fits = stbi__gif_test(&context); break;
    case ImageFormat::Bmp: signature_fits = stbi__bmp_test(&context); break;
  }
  if (!signature_fits) return base::fail(std::string("the data does not carry this format's signature"));
  if (format == ImageFormat::Jpeg && has_oversized_huffman_table(bytes)) {
    return base::fail(std::string("a Huffman table declares more than 256 codes (corrupt JPEG)"));
  }

  g_live_bytes = 0;
  stbi__g_failure_reason = nullptr;  // no reason left over from an earlier decode on this thread
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    return base::fail(std::string(reason != nullptr ? reason : "unknown decoder failure"));
  }
  if (width <= 0 || height <= 0) {
    stbi_image_free(pixels);
    return base::fail(std::string("the image has no pixels (zero width or height)"));
  }
  Rgba image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

std::optional<DeclaredSize> declared_size(std::span<const std::uint8_t> bytes, ImageFormat format) {
  stbi__context context;
  stbi__start_mem(&context, bytes.data(), static_cast<int>(bytes.size()));
  stbi__g_failure_reason = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
  int read = 0;
  switch (format) {
    case ImageFormat::Png: read = stbi__png_info(&context, &width, &height, &channels); break;
    case ImageFormat::Jpeg: read = stbi__jpeg_info(&context, &width, &height, &channels); break;
    case ImageFormat::Gif: read = stbi__gif_info(&context, &width, &height, &channels); break;
    case ImageFormat::Bmp: read = stbi__bmp_info(&context, &width, &height, &channels); break;
  }
  if (!read || width < 0 || height < 0) return std::nullopt;
  return DeclaredSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace attachments::stb

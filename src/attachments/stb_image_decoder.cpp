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
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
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

  g_live_bytes = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    return base::fail(std::string(reason != nullptr ? reason : "unknown decoder failure"));
  }
  Rgba image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace attachments::stb

#include "attachments/image_preview.hpp"
#include "attachments/stb_image_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace attachments {
namespace {

TEST(ImagePreview, FormatForKindIsExact) {
  EXPECT_EQ(image_format_for_kind("png"), ImageFormat::Png);
  EXPECT_EQ(image_format_for_kind("jpg"), ImageFormat::Jpeg);
  EXPECT_EQ(image_format_for_kind("jpeg"), ImageFormat::Jpeg);
  EXPECT_EQ(image_format_for_kind("gif"), ImageFormat::Gif);
  EXPECT_EQ(image_format_for_kind("bmp"), ImageFormat::Bmp);
  for (const char* other : {"tif", "webp", "PNG", ""}) EXPECT_FALSE(image_format_for_kind(other)) << other;
}

TEST(ImagePreview, RefusalsBeforeDecoding) {
  const auto tif = decode_attachment_image(std::vector<std::uint8_t>(10, 0), "tif");
  ASSERT_FALSE(tif);
  EXPECT_EQ(tif.error(),
            "tif is not a format this build can decode, so no rendering is offered. The bytes are unaffected: save "
            "the file and open it in a viewer that handles tif.");

  // Too large: refused on its length alone, whatever the bytes hold.
  const std::vector<std::uint8_t> huge(kImageInputCap + 1, 0);
  const auto large = decode_attachment_image(huge, "png");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(),
            "67108865 bytes is larger than the 67108864 byte decode limit, so this attachment was not decoded. Save "
            "it and open it outside the tool.");
}

TEST(ImagePreview, DecoderOfTheKindOnly) {
  // A BMP header handed over as "png" is not decoded by the BMP decoder.
  const std::vector<std::uint8_t> bmp_bytes = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto result = decode_attachment_image(bmp_bytes, "png");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("this png could not be decoded: ")) << result.error();
}

// A PNG header that announces 20,000 x 20,000 pixels: refused from the header, before any allocation.
TEST(ImagePreview, HugeDimensionsAreRefusedFromTheHeader) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0,    0,   0x4E, 0x20, 0,  0,   0x4E, 0x20, 8, 6, 0, 0, 0};
  png.insert(png.end(), {0, 0, 0, 0});  // CRC, not checked by the decoder
  const auto result = decode_attachment_image(png, "png");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("this png could not be decoded: ")) << result.error();
}

// A black-and-white BMP (one bit a pixel, two palette entries) of the given size: about 1/32 of its
// decoded size, so pictures at the limits stay small on disk.
std::vector<std::uint8_t> one_bit_bmp(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row = (width + 31) / 32 * 4;
  const std::uint32_t offset = 14 + 40 + 8;
  std::vector<std::uint8_t> bmp(offset + std::size_t{row} * height, 0);
  auto put = [&](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bmp[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, static_cast<std::uint32_t>(bmp.size()), 4);
  put(10, offset, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);   // planes
  put(28, 1, 2);   // bits per pixel
  put(46, 2, 4);   // palette entries
  put(58, 0xFFFFFF, 4);  // entry 1 white, entry 0 black
  return bmp;
}

// The preview's limits hold at their edges: 12,000 pixels a side and 256 MiB of decoded pixels
// (12,000 x 5,592 RGBA is 268,416,000 bytes, one row more is past 268,435,456).
TEST(ImagePreview, PicturesAtTheLimitsDecodeAndOnePastThemIsRefused) {
  struct Case {
    std::uint32_t width, height;
    bool decodes;
  };
  for (const Case& c : {Case{12'000, 1, true}, Case{12'001, 1, false}, Case{1, 12'000, true}, Case{1, 12'001, false},
                        Case{12'000, 5'592, true}, Case{12'000, 5'593, false}}) {
    const auto result = decode_attachment_image(one_bit_bmp(c.width, c.height), "bmp");
    const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (!c.decodes) {
      ASSERT_FALSE(result) << name;
      EXPECT_TRUE(result.error().starts_with("this bmp could not be decoded: ")) << name << ": " << result.error();
      continue;
    }
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(result->width, c.width);
    EXPECT_EQ(result->height, c.height);
    ASSERT_EQ(result->pixels.size(), std::size_t{4} * c.width * c.height);
    EXPECT_EQ(result->pixels[0], 0);  // palette entry 0: black, opaque
    EXPECT_EQ(result->pixels[3], 0xFF);
  }
}

// The header alone gives the declared size, also where decoding would be refused.
TEST(ImagePreview, DeclaredSizeIsReadFromTheHeaderAlone) {
  const auto size = stb::declared_size(one_bit_bmp(12'000, 5'593), ImageFormat::Bmp);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 12'000u);
  EXPECT_EQ(size->height, 5'593u);
  EXPECT_FALSE(stb::declared_size(one_bit_bmp(12'000, 1), ImageFormat::Png));
  EXPECT_FALSE(stb::declared_size(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}, ImageFormat::Jpeg));
}

// A BMP header with a height of 0: the decoder accepts it, but there is nothing to show.
TEST(ImagePreview, ImageWithoutPixelsIsRefused) {
  std::vector<std::uint8_t> bmp(70, 0);
  const std::uint8_t header[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 8, 0, 0, 0,
                                 0,   0,   0,  0, 1, 0, 24, 0};
  std::copy(std::begin(header), std::end(header), bmp.begin());
  const auto result = decode_attachment_image(bmp, "bmp");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "this bmp could not be decoded: the image has no pixels (zero width or height)");
}

// Code counts adding up to more than 256 would overrun the decoder's table arrays: refused first.
TEST(ImagePreview, OversizedHuffmanTableIsRefused) {
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  jpeg.insert(jpeg.end(), 16, 0x20);  // 16 lengths of 32 codes each: 512 codes
  jpeg.insert(jpeg.end(), 600, 0x01);
  const auto result = decode_attachment_image(jpeg, "jpg");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "this jpg could not be decoded: a Huffman table declares more than 256 codes (corrupt JPEG)");
}

}  // namespace
}  // namespace attachments

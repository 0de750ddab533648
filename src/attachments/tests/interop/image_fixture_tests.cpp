// Pictures written by ImageMagick: decoded pixels equal ImageMagick's own RGBA reading (JPEG within
// the rounding two decoders may differ by), and the limits refuse what they should.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "attachments/image_preview.hpp"
#include "fixture_tools.hpp"
#include "support/temp_env.hpp"

namespace attachments {
namespace {

namespace fs = std::filesystem;
using interop::read_bytes;
using interop::run_tool;

const fs::path kConvert = "/usr/bin/convert";

class ImageFixtures : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> make(const std::vector<std::string>& arguments, const std::string& output) {
    const std::size_t colon = output.find(':');
    const std::string prefix = colon == std::string::npos ? "" : output.substr(0, colon + 1);
    const fs::path file = scratch_.root() / output.substr(colon == std::string::npos ? 0 : colon + 1);
    std::vector<std::string> args = arguments;
    args.push_back(prefix + file.string());
    run_tool(kConvert, args);
    return read_bytes(file);
  }
  // ImageMagick's reading of the file as 8-bit RGBA.
  std::vector<std::uint8_t> reference_rgba(const std::string& file) {
    const fs::path raw = scratch_.root() / "reference.rgba";
    run_tool(kConvert, {(scratch_.root() / file).string() + "[0]", "-depth", "8", "rgba:" + raw.string()});
    return read_bytes(raw);
  }
  test_support::ScratchHome scratch_;
};

TEST_F(ImageFixtures, DecodedPixelsMatchImageMagick) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;  // ImageMagick's output name, with a format prefix where one is needed
    std::string kind;
    std::string format;
    std::uint32_t width;
    std::uint32_t height;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {{"-size", "2x2", "gradient:black-white", "-colorspace", "Gray", "-depth", "16", "-define", "png:bit-depth=16",
        "-define", "png:color-type=0"},
       "grey16.png", "png", "png", 2, 2, 0},
      {{"-size", "31x17", "plasma:fractal", "-seed", "3"}, "photo.jpg", "jpg", "jpeg", 31, 17, 12},
      {{"-size", "9x7", "pattern:checkerboard", "-colors", "4"}, "anim.gif", "gif", "gif", 9, 7, 0},
      {{"-size", "7x5", "gradient:red-blue"}, "BMP3:plain.bmp", "bmp", "bmp", 7, 5, 0},
      {{"-size", "6x4", "xc:none", "-fill", "#80FF0040", "-draw", "point 1,1", "-depth", "16"}, "PNG64:alpha.png", "png",
       "png", 6, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto bytes = make(c.arguments, c.output);
    if (c.output == "grey16.png") {
      ASSERT_GT(bytes.size(), 25u);
      EXPECT_EQ(bytes[24], 16);  // IHDR bit depth
      EXPECT_EQ(bytes[25], 0);   // IHDR colour type: greyscale
    }
    const auto image = decode_attachment_image(bytes, c.kind);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->format, c.format);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    const auto reference = reference_rgba(c.output.substr(c.output.find(':') + 1));
    ASSERT_EQ(image->pixels.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      worst = std::max(worst, std::abs(int(image->pixels[i]) - int(reference[i])));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(ImageFixtures, LimitsAndDamage) {
  const auto wide = make({"-size", "12001x1", "xc:white"}, "wide.png");
  const auto refused = decode_attachment_image(wide, "png");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("this png could not be decoded: ")) << refused.error();

  const auto at_limit = make({"-size", "12000x1", "xc:white"}, "edge.png");
  EXPECT_TRUE(decode_attachment_image(at_limit, "png"));

  auto jpeg = make({"-size", "64x64", "plasma:fractal"}, "cut.jpg");
  jpeg.resize(jpeg.size() / 3);
  const auto truncated = decode_attachment_image(jpeg, "jpg");
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().starts_with("this jpg could not be decoded: ")) << truncated.error();
}

}  // namespace
}  // namespace attachments

// The embedded pictures decoded through Gdiplus::Image, and the loader's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gif_lib.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/resources.h"
#include "tests/splash/splash_test_support.h"

namespace {

using namespace splash_test;

std::string ResourceBytes(const wchar_t* type, WORD id) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (!resource) return {};
  auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  return std::string(bytes, SizeofResource(nullptr, resource));
}

Gdiplus::Image* ImageOf(const std::string& bytes) {
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  auto* image = new Gdiplus::Image(stream);
  stream->Release();
  return image;
}

// Where the install animation's block stands in frame n (1 to 98), clipped to the picture.
void InstallBlock(int n, int& first, int& last) {
  if (n <= 16) {
    last = 2 + static_cast<int>(std::lround(44.0 * (n - 1) / 15.0));
    first = std::max(last - 47, 0);
  } else if (n <= 82) {
    first = 1 + static_cast<int>(std::lround(190.0 * (n - 17) / 65.0));
    last = first + 47;
  } else {
    first = 193 + static_cast<int>(std::lround(44.0 * (n - 83) / 15.0));
    last = std::min(first + 47, 239);
  }
}

TEST(Images, TheLoadSequenceGivesTheLogoAndTwoHundredFrameAnimationsWithoutALine) {
  LogCapture log;
  Splash s;
  s.LoadPictures();
  ASSERT_NE(s.logoImage, nullptr);
  EXPECT_EQ(s.logoImage->GetWidth(), 218u);
  EXPECT_EQ(s.logoImage->GetHeight(), 37u);
  for (AnimatedImage* animation : {&s.downloadAnim, &s.installAnim}) {
    ASSERT_NE(animation->image, nullptr);
    EXPECT_EQ(animation->image->GetWidth(), 240u);
    EXPECT_EQ(animation->image->GetHeight(), 24u);
    EXPECT_EQ(animation->frameCount, 100u);
    EXPECT_EQ(animation->currentFrame, 0u);
    // Right after loading the active frame is frame 0, the empty track.
    EXPECT_EQ(BarColumns(RenderImage(animation->image), 0, 0), ExpectedColumns(0, -1));
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Images, EveryFrameShowsTheColumnsOfTheResourceTableInAnyOrderOfSelection) {
  Splash s;
  s.LoadPictures();
  // Forwards, then backwards: each frame is composed over the frames before it.
  std::vector<uint32_t> order;
  for (uint32_t n = 0; n < 100; ++n) order.push_back(n);
  for (uint32_t n = 100; n-- > 0;) order.push_back(n);
  for (uint32_t n : order) {
    ASSERT_EQ(s.downloadAnim.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, n), Gdiplus::Ok);
    int filled = static_cast<int>(std::lround(240.0 * n / 99));
    ASSERT_EQ(BarColumns(RenderImage(s.downloadAnim.image), 0, 0), ExpectedColumns(0, filled - 1)) << "download " << n;

    ASSERT_EQ(s.installAnim.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, n), Gdiplus::Ok);
    int first = 0, last = -1;
    if (n >= 1 && n <= 98) InstallBlock(static_cast<int>(n), first, last);
    ASSERT_EQ(BarColumns(RenderImage(s.installAnim.image), 0, 0), ExpectedColumns(first, last)) << "install " << n;
  }
  EXPECT_EQ(s.downloadAnim.image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, 100), Gdiplus::InvalidParameter);
}

TEST(Images, TheGifsUseAFourEntryColourTableAndNarrowFramesDrawnOverThePreviousOne) {
  for (WORD id : {WORD(103), WORD(104)}) {
    std::string gif = ResourceBytes(L"GIF", id);
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    auto packed = static_cast<unsigned char>(gif[10]);
    EXPECT_TRUE(packed & 0x80);         // a global colour table...
    EXPECT_EQ(2 << (packed & 7), 4);    // ...of four entries
    EXPECT_EQ(gif.substr(13, 6), std::string("\xE8\xEB\xED\x51\x00\x7A", 6));
  }
}

TEST(Images, AResourceThatDoesNotExistGivesNullAndNoLine) {
  LogCapture log;
  EXPECT_EQ(LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(107)), nullptr);
  EXPECT_EQ(LoadImageFromResource(L"PNG", MAKEINTRESOURCEW(103)), nullptr);
  EXPECT_EQ(LoadImageFromResource(L"JPEG", MAKEINTRESOURCEW(107)), nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Images, TryLoadAnimationReportsMissingUndecodableAndStillPictures) {
  platform::testing::AddResource(L"GIF", 900, "these bytes are no picture");
  std::string truncated = ResourceBytes(L"GIF", 103).substr(0, 200);
  platform::testing::AddResource(L"GIF", 901, truncated);

  struct Case {
    const char* what;
    Gdiplus::Image* image;
    uint32_t frames;
    std::wstring line;
  } cases[] = {
      {"no image", nullptr, 0, ErrorLine(L"TryLoadAnimation: no image!")},
      {"not a picture", LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(900)), 0,
       ErrorLine(L"TryLoadAnimation: image not animated")},
      {"cut short", LoadImageFromResource(L"GIF", MAKEINTRESOURCEW(901)), 0,
       ErrorLine(L"TryLoadAnimation: image not animated")},
      {"the logo", LoadImageFromResource(L"PNG", MAKEINTRESOURCEW(107)), 1,
       ErrorLine(L"TryLoadAnimation: image not animated")},
  };
  for (Case& c : cases) {
    LogCapture log;
    AnimatedImage animation{c.image, 0, 0};
    TryLoadAnimation(animation);
    EXPECT_EQ(animation.frameCount, c.frames) << c.what;
    EXPECT_EQ(animation.currentFrame, 0u) << c.what;
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{c.line}) << c.what;
    delete c.image;
  }
}

TEST(Images, AnImageThatFailedToDecodeReadsAsEmptyAndDrawsNothing) {
  Gdiplus::Image* image = ImageOf("GIF89a\x10\x00\x10\x00 broken");
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(image->GetWidth(), 0u);
  EXPECT_EQ(image->GetLastStatus(), Gdiplus::InvalidParameter);
  EXPECT_EQ(image->GetHeight(), 0u);
  EXPECT_EQ(image->GetFrameDimensionsCount(), 0u);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
  HGDIOBJ old = SelectObject(dc, bitmap);
  {
    Gdiplus::Graphics graphics(dc);
    EXPECT_EQ(graphics.DrawImage(image, 0, 0), Gdiplus::InvalidParameter);
  }
  platform::testing::Pixels p;
  ASSERT_TRUE(platform::testing::ReadBitmapPixels(bitmap, p));
  for (uint32_t pixel : p.argb) EXPECT_EQ(pixel, 0xFF000000u);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  delete image;
}

TEST(Images, AStillPictureHasOnePageFrame) {
  Gdiplus::Image* logo = ImageOf(ResourceBytes(L"PNG", 107));
  ASSERT_EQ(logo->GetFrameDimensionsCount(), 1u);
  GUID dimension;
  ASSERT_EQ(logo->GetFrameDimensionsList(&dimension, 1), Gdiplus::Ok);
  EXPECT_EQ(dimension, Gdiplus::FrameDimensionPage);
  EXPECT_EQ(logo->GetFrameCount(&dimension), 1u);
  EXPECT_EQ(logo->GetFrameCount(&Gdiplus::FrameDimensionTime), 0u);
  EXPECT_EQ(logo->SelectActiveFrame(&dimension, 1), Gdiplus::InvalidParameter);
  delete logo;
}

TEST(Resources, TheTableHoldsTheIconGroupAndTheManifest) {
  std::string icon = ResourceBytes(RT_GROUP_ICON, 105);
  ASSERT_GE(icon.size(), 6u + 5 * 16);
  EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\5\0", 6));
  // Sizes 16, 24, 32, 48 and 256 (stored as 0), 32 bits each, the largest one a PNG.
  const int sizes[] = {16, 24, 32, 48, 0};
  for (int i = 0; i < 5; ++i) {
    const char* entry = icon.data() + 6 + 16 * i;
    EXPECT_EQ(static_cast<unsigned char>(entry[0]), sizes[i]);
    EXPECT_EQ(static_cast<unsigned char>(entry[6]), 32);
    uint32_t offset = static_cast<unsigned char>(entry[12]) | static_cast<unsigned char>(entry[13]) << 8 |
                      static_cast<unsigned char>(entry[14]) << 16;
    EXPECT_EQ(icon.substr(offset, 4) == "\x89PNG", sizes[i] == 0) << i;
  }
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(105)), nullptr);
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(106)), nullptr);

  std::string manifest = ResourceBytes(RT_MANIFEST, 1);
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
}

}  // namespace

namespace {

int AppendGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

// A 4 by 4 GIF whose one frame of 4 by 4 hangs over the bottom-right corner and uses
// indices 0 to 3 with a colour table of two entries.
std::string HostileGif() {
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, AppendGifBytes, &error);
  GifColorType colours[2] = {{0xFF, 0x00, 0x00}, {0x00, 0x00, 0xFF}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, 4, 4, 2, 0, map);
  GifFreeMapObject(map);
  EGifPutImageDesc(gif, 2, 2, 4, 4, false, nullptr);
  GifPixelType row[4] = {0, 1, 2, 3};
  for (int y = 0; y < 4; ++y) EGifPutLine(gif, row, 4);
  EGifCloseFile(gif, &error);
  return bytes;
}

TEST(Images, AFrameOutsideThePictureOrColoursOutsideTheTableAreClipped) {
  std::unique_ptr<Gdiplus::Image> image(ImageOf(HostileGif()));
  ASSERT_EQ(image->GetLastStatus(), Gdiplus::Ok);
  ASSERT_EQ(image->GetWidth(), 4u);
  platform::testing::Pixels p = RenderImage(image.get());
  // Only the frame's part inside the picture, with colours the table has, is drawn;
  // the rest stays transparent (black on the black test bitmap).
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t expected = 0xFF000000u;
      if (y >= 2 && x == 2) expected = 0xFFFF0000u;
      if (y >= 2 && x == 3) expected = 0xFF0000FFu;
      EXPECT_EQ(p.At(x, y), expected) << x << "," << y;
    }
}

// A 4 by 1 GIF of four frames (table: red, green, blue, white): frame 0 paints the whole
// picture red and frame 3 paints x 1 white, both with disposal 1; frame 1 paints x 0 blue
// and frame 2 x 3 green, both with disposal `disposal`.
std::string FourFrameGif(int disposal) {
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, AppendGifBytes, &error);
  EGifSetGifVersion(gif, true);
  GifColorType colours[4] = {{0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0xFF, 0xFF}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, 4, 1, 2, 0, map);
  GifFreeMapObject(map);
  struct Frame {
    int left, width, colour, disposal;
  };
  const Frame frames[] = {{0, 4, 0, DISPOSE_DO_NOT}, {0, 1, 2, disposal}, {3, 1, 1, disposal}, {1, 1, 3, DISPOSE_DO_NOT}};
  for (const Frame& f : frames) {
    GraphicsControlBlock control{};
    control.DisposalMode = f.disposal;
    control.DelayTime = 10;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, f.left, 0, f.width, 1, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(f.width), static_cast<GifPixelType>(f.colour));
    EGifPutLine(gif, row.data(), f.width);
  }
  EGifCloseFile(gif, &error);
  return bytes;
}

// The active frame as letters: R, G, B, W, or '.' where nothing is drawn (the black bitmap).
std::string FrameLetters(Gdiplus::Image* image) {
  platform::testing::Pixels p = RenderImage(image);
  std::string letters;
  for (int x = 0; x < 4; ++x) {
    switch (p.At(x, 0)) {
      case 0xFFFF0000u: letters += 'R'; break;
      case 0xFF00FF00u: letters += 'G'; break;
      case 0xFF0000FFu: letters += 'B'; break;
      case 0xFFFFFFFFu: letters += 'W'; break;
      case 0xFF000000u: letters += '.'; break;
      default: letters += '?';
    }
  }
  return letters;
}

struct DisposalCase {
  int disposal;
  std::vector<std::string> frames;  // the composed picture of frames 0 to 3
};

// Checks each frame of FourFrameGif(disposal) against its expected picture.
void ExpectTheSamePictureWhicheverWayAFrameIsReached(const std::vector<DisposalCase>& cases) {
  for (const DisposalCase& c : cases) {
    const std::string gif = FourFrameGif(c.disposal);
    // Each frame selected right after loading, and after each other frame.
    for (uint32_t n = 0; n < 4; ++n) {
      std::unique_ptr<Gdiplus::Image> image(ImageOf(gif));
      ASSERT_EQ(image->GetFrameCount(&Gdiplus::FrameDimensionTime), 4u);
      ASSERT_EQ(image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, n), Gdiplus::Ok);
      EXPECT_EQ(FrameLetters(image.get()), c.frames[n]) << "disposal " << c.disposal << ", frame " << n << " first";
      for (uint32_t before = 0; before < 4; ++before) {
        std::unique_ptr<Gdiplus::Image> again(ImageOf(gif));
        ASSERT_EQ(again->SelectActiveFrame(&Gdiplus::FrameDimensionTime, before), Gdiplus::Ok);
        ASSERT_EQ(again->SelectActiveFrame(&Gdiplus::FrameDimensionTime, n), Gdiplus::Ok);
        EXPECT_EQ(FrameLetters(again.get()), c.frames[n])
            << "disposal " << c.disposal << ", frame " << n << " after frame " << before;
      }
    }
    // One image stepped forwards through every frame, then backwards.
    std::unique_ptr<Gdiplus::Image> image(ImageOf(gif));
    for (uint32_t n : {0u, 1u, 2u, 3u, 3u, 2u, 1u, 0u}) {
      ASSERT_EQ(image->SelectActiveFrame(&Gdiplus::FrameDimensionTime, n), Gdiplus::Ok);
      EXPECT_EQ(FrameLetters(image.get()), c.frames[n]) << "disposal " << c.disposal << ", frame " << n << " in a row";
    }
  }
}

TEST(Images, KeptAndRestoredFramesComposeTheSamePictureWhicheverWayAFrameIsReached) {
  ExpectTheSamePictureWhicheverWayAFrameIsReached({
      {DISPOSAL_UNSPECIFIED, {"RRRR", "BRRR", "BRRG", "BWRG"}},
      {DISPOSE_DO_NOT, {"RRRR", "BRRR", "BRRG", "BWRG"}},
      // The picture goes back to what it was before the frame was drawn.
      {DISPOSE_PREVIOUS, {"RRRR", "BRRR", "RRRG", "RWRR"}},
  });
}

TEST(Images, RestoringToTheBackgroundClearsTheFrameWhicheverWayItIsReached) {
  // The frame's rectangle goes back to transparent.
  ExpectTheSamePictureWhicheverWayAFrameIsReached({{DISPOSE_BACKGROUND, {"RRRR", "BRRR", ".RRG", ".WR."}}});
}

}  // namespace

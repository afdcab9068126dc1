// GDI+ over cairo: images decoded from streams, solid fills, outlines, images drawn at
// their own size, and text in fontconfig's fonts.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gif_lib.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/src/kernel32/layer_util.h"
#include "platform/src/gdi32/gdi_objects.h"
#include "platform/win32.h"

namespace Gdiplus {

const GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionResolution = {0x84236f7b, 0x3bd3, 0x428f, {0x8d, 0xab, 0x4e, 0xa1, 0x43, 0x9c, 0xa3, 0x15}};
const GUID FrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};

namespace detail {

// One stored GIF frame: its rectangle, disposal, transparent index and colours.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;
  int transparent = -1;
  std::vector<uint32_t> colours;  // 0xAARRGGBB, opaque
  std::vector<uint8_t> indices;   // width * height
};

struct ImageData {
  int width = 0;
  int height = 0;
  const GUID* dimension = &FrameDimensionPage;
  cairo_surface_t* surface = nullptr;  // the active frame, ARGB32
  // GIF only: the frames, and the composed canvas of frame `composed`; when that frame
  // restores the canvas after it (disposal 3), `restore` holds the canvas from before it.
  std::vector<GifFrame> frames;
  std::vector<uint32_t> canvas;
  std::vector<uint32_t> restore;
  int composed = -1;

  ~ImageData() {
    if (surface) cairo_surface_destroy(surface);
  }
  UINT FrameCount() const { return frames.empty() ? 1u : static_cast<UINT>(frames.size()); }
};

struct FontData {
  std::string family;
  double pixels = 0;
  int style = 0;
};

struct GraphicsData {
  cairo_t* cr = nullptr;
};

}  // namespace detail

namespace {

// Limits that keep a hostile image from asking for absurd amounts of memory.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;
constexpr size_t kMaxFrames = 10000;

bool ReadWholeStream(IStream* stream, std::vector<unsigned char>& bytes) {
  unsigned char block[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(block, sizeof block, &got);
    if (FAILED(hr)) return false;
    bytes.insert(bytes.end(), block, block + got);
    if (got < sizeof block) return true;
  }
}

struct MemoryReader {
  const unsigned char* data;
  size_t size;
  size_t position;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<MemoryReader*>(closure);
  if (reader->size - reader->position < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data + reader->position, length);
  reader->position += length;
  return CAIRO_STATUS_SUCCESS;
}

int ReadGifBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (length <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(length), reader->size - reader->position);
  std::memcpy(out, reader->data + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

Status DecodePng(const std::vector<unsigned char>& bytes, detail::ImageData& image) {
  cairo_surface_t* surface = platform::detail::PngSurfaceFromMemory(bytes.data(), bytes.size());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return UnknownImageFormat;
  }
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    // Bring every PNG to one format, so drawing and pixel reads see ARGB32.
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    surface = argb;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return OutOfMemory;
    }
  }
  image.surface = surface;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  image.dimension = &FrameDimensionPage;
  return Ok;
}

void PaintFrame(detail::ImageData& image, const detail::GifFrame& frame) {
  for (int y = 0; y < frame.height; ++y) {
    int cy = frame.top + y;
    if (cy < 0 || cy >= image.height) continue;
    for (int x = 0; x < frame.width; ++x) {
      int cx = frame.left + x;
      if (cx < 0 || cx >= image.width) continue;
      int index = frame.indices[static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)];
      if (index == frame.transparent || index >= static_cast<int>(frame.colours.size())) continue;
      image.canvas[static_cast<size_t>(cy) * static_cast<size_t>(image.width) + static_cast<size_t>(cx)] =
          frame.colours[static_cast<size_t>(index)];
    }
  }
}

void ClearFrameArea(detail::ImageData& image, const detail::GifFrame& frame) {
  for (int y = std::max(frame.top, 0); y < std::min(frame.top + frame.height, image.height); ++y)
    for (int x = std::max(frame.left, 0); x < std::min(frame.left + frame.width, image.width); ++x)
      image.canvas[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] = 0;
}

// Composes frame `n` from the frames before it, as their disposal methods say, and puts
// the result into the image's surface.
// Going forwards it goes on from the frame composed last, so the result is the same
// picture whichever frames were selected before.
void ComposeGifFrame(detail::ImageData& image, int n) {
  if (n < image.composed || image.composed < 0) {
    std::fill(image.canvas.begin(), image.canvas.end(), 0u);
    image.restore.clear();
    image.composed = -1;
  }
  for (int i = image.composed + 1; i <= n; ++i) {
    if (i > 0) {
      const detail::GifFrame& previous = image.frames[static_cast<size_t>(i - 1)];
      if (previous.disposal == DISPOSE_BACKGROUND) ClearFrameArea(image, previous);
      if (previous.disposal == DISPOSE_PREVIOUS) image.canvas = image.restore;
    }
    const detail::GifFrame& frame = image.frames[static_cast<size_t>(i)];
    if (frame.disposal == DISPOSE_PREVIOUS) image.restore = image.canvas;
    PaintFrame(image, frame);
  }
  image.composed = n;

  cairo_surface_flush(image.surface);
  unsigned char* data = cairo_image_surface_get_data(image.surface);
  int stride = cairo_image_surface_get_stride(image.surface);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      uint32_t c = image.canvas[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
      uint32_t a = c >> 24;
      // GIF colours are opaque or fully transparent, so premultiplying is exact.
      row[x] = a == 0 ? 0u : c;
    }
  }
  cairo_surface_mark_dirty(image.surface);
}

Status DecodeGif(const std::vector<unsigned char>& bytes, detail::ImageData& image) {
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadGifBytes, &error);
  if (!gif) return UnknownImageFormat;
  Status status = Ok;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SWidth <= 0 || gif->SHeight <= 0 ||
      static_cast<long long>(gif->SWidth) * gif->SHeight > kMaxPixels || static_cast<size_t>(gif->ImageCount) > kMaxFrames) {
    status = UnknownImageFormat;
  }
  if (status == Ok) {
    image.width = gif->SWidth;
    image.height = gif->SHeight;
    image.dimension = &FrameDimensionTime;
    try {
      for (int i = 0; i < gif->ImageCount && status == Ok; ++i) {
        const SavedImage& saved = gif->SavedImages[i];
        detail::GifFrame frame;
        frame.left = saved.ImageDesc.Left;
        frame.top = saved.ImageDesc.Top;
        frame.width = saved.ImageDesc.Width;
        frame.height = saved.ImageDesc.Height;
        const ColorMapObject* map = saved.ImageDesc.ColorMap ? saved.ImageDesc.ColorMap : gif->SColorMap;
        if (frame.width < 0 || frame.height < 0 || !saved.RasterBits ||
            static_cast<long long>(frame.width) * frame.height > kMaxPixels) {
          status = UnknownImageFormat;
          break;
        }
        if (map)
          for (int c = 0; c < map->ColorCount; ++c)
            frame.colours.push_back(0xFF000000u | (uint32_t(map->Colors[c].Red) << 16) |
                                    (uint32_t(map->Colors[c].Green) << 8) | map->Colors[c].Blue);
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
          frame.disposal = gcb.DisposalMode;
          frame.transparent = gcb.TransparentColor;
        }
        frame.indices.assign(saved.RasterBits, saved.RasterBits + static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
        image.frames.push_back(std::move(frame));
      }
      if (status == Ok) image.canvas.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0u);
    } catch (const std::bad_alloc&) {
      status = OutOfMemory;
    }
  }
  DGifCloseFile(gif, &error);
  if (status != Ok) return status;
  image.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(image.surface) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
  ComposeGifFrame(image, 0);
  return Ok;
}

}  // namespace
}  // namespace Gdiplus

namespace platform::detail {
cairo_surface_t* PngSurfaceFromMemory(const unsigned char* data, size_t size) {
  Gdiplus::MemoryReader reader{data, size, 0};
  return cairo_image_surface_create_from_png_stream(Gdiplus::ReadPngBytes, &reader);
}

void InitFontconfig() {
  static std::once_flag once;
  std::call_once(once, [] {
    FcInit();
#if defined(__SANITIZE_ADDRESS__)
    // Fontconfig keeps its patterns behind encoded pointers that the leak checker cannot
    // follow; hand its caches and cairo's back at exit so that only real leaks show.
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
#endif
  });
}
}  // namespace platform::detail

namespace Gdiplus {
namespace {

using platform::detail::InitFontconfig;

std::string FontconfigFamily(const std::string& wanted, bool exact) {
  InitFontconfig();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
  if (!pattern) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string found;
  if (match) {
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
      std::string name = reinterpret_cast<const char*>(family);
      if (!exact || strcasecmp(name.c_str(), wanted.c_str()) == 0) {
        found = name;
        break;
      }
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

char* CopyText(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void SetSource(cairo_t* cr, ARGB argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

std::string TextOf(const WCHAR* text, INT length) {
  if (!text) return {};
  size_t n = length < 0 ? std::wcslen(text) : static_cast<size_t>(length);
  return platform::detail::ToUtf8(std::wstring_view(text, n));
}

// Text calls of every thread go one at a time through cairo's font caches.
std::mutex textLock;

void SelectFont(cairo_t* cr, const detail::FontData& font) {
  InitFontconfig();
  cairo_select_font_face(cr, font.family.c_str(),
                         (font.style & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         (font.style & FontStyleBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font.pixels);
}

}  // namespace

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = 1;
  return Ok;
}

void WINAPI GdiplusShutdown(ULONG_PTR) {}

void* GdiplusBase::operator new(size_t size) noexcept { return std::malloc(size ? size : 1); }
void* GdiplusBase::operator new[](size_t size) noexcept { return std::malloc(size ? size : 1); }
void GdiplusBase::operator delete(void* memory) noexcept { std::free(memory); }
void GdiplusBase::operator delete[](void* memory) noexcept { std::free(memory); }

// ---- Image ----

Image::Image(IStream* stream, BOOL) : nativeImage(nullptr), lastResult(Ok) {
  if (!stream) {
    lastResult = InvalidParameter;
    return;
  }
  std::vector<unsigned char> bytes;
  auto* image = new (std::nothrow) detail::ImageData();
  if (!image) {
    lastResult = OutOfMemory;
    return;
  }
  Status status;
  try {
    if (!ReadWholeStream(stream, bytes)) status = InvalidParameter;
    else if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) status = DecodePng(bytes, *image);
    else if (bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0))
      status = DecodeGif(bytes, *image);
    else status = UnknownImageFormat;
  } catch (const std::bad_alloc&) {
    status = OutOfMemory;
  }
  if (status != Ok) {
    delete image;
    lastResult = status;
    return;
  }
  nativeImage = image;
}

Image* Image::FromStream(IStream* stream, BOOL useEmbeddedColorManagement) {
  return new Image(stream, useEmbeddedColorManagement);
}

Image::~Image() { delete nativeImage; }

Status Image::SetStatus(Status status) const {
  if (status != Ok) lastResult = status;
  return status;
}

Status Image::GetLastStatus() const {
  Status status = lastResult;
  lastResult = Ok;
  return status;
}

UINT Image::GetWidth() {
  if (!nativeImage) return (SetStatus(InvalidParameter), 0);
  return static_cast<UINT>(nativeImage->width);
}

UINT Image::GetHeight() {
  if (!nativeImage) return (SetStatus(InvalidParameter), 0);
  return static_cast<UINT>(nativeImage->height);
}

UINT Image::GetFrameDimensionsCount() {
  if (!nativeImage) return (SetStatus(InvalidParameter), 0);
  return 1;
}

Status Image::GetFrameDimensionsList(GUID* dimensionIDs, UINT count) {
  if (!nativeImage || !dimensionIDs || count != 1) return SetStatus(InvalidParameter);
  dimensionIDs[0] = *nativeImage->dimension;
  return Ok;
}

UINT Image::GetFrameCount(const GUID* dimensionID) {
  if (!nativeImage || !dimensionID || *dimensionID != *nativeImage->dimension) return (SetStatus(InvalidParameter), 0);
  return nativeImage->FrameCount();
}

Status Image::SelectActiveFrame(const GUID* dimensionID, UINT frameIndex) {
  if (!nativeImage || !dimensionID) return SetStatus(InvalidParameter);
  // A still picture accepts its one frame along any dimension; an animation only along time.
  if (nativeImage->frames.empty()) return frameIndex == 0 ? Ok : SetStatus(InvalidParameter);
  if (*dimensionID != FrameDimensionTime || frameIndex >= nativeImage->FrameCount()) return SetStatus(InvalidParameter);
  ComposeGifFrame(*nativeImage, static_cast<int>(frameIndex));
  return Ok;
}

// ---- Fonts ----

FontFamily::FontFamily() : familyName(nullptr), lastResult(Ok) {}

FontFamily::FontFamily(const WCHAR* name, const FontCollection*) : familyName(nullptr), lastResult(Ok) {
  std::string wanted = TextOf(name, -1);
  std::string found = wanted.empty() ? std::string() : FontconfigFamily(wanted, true);
  familyName = CopyText(found);
  if (!familyName) lastResult = FontFamilyNotFound;
}

FontFamily::~FontFamily() { std::free(familyName); }

const FontFamily* FontFamily::GenericSansSerif() {
  static FontFamily* generic = [] {
    auto* family = new FontFamily();
    family->familyName = CopyText(FontconfigFamily("sans-serif", false));
    if (!family->familyName) family->lastResult = FontFamilyNotFound;
    return family;
  }();
  return generic;
}

Status FontFamily::GetFamilyName(WCHAR name[32], WCHAR) const {
  if (!name) return InvalidParameter;
  std::wstring wide = familyName ? platform::detail::FromUtf8(familyName) : std::wstring();
  size_t n = std::min<size_t>(wide.size(), 31);
  std::wmemcpy(name, wide.data(), n);
  name[n] = L'\0';
  return familyName ? Ok : (lastResult = FontFamilyNotFound);
}

BOOL FontFamily::IsAvailable() const { return familyName ? TRUE : FALSE; }

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit) : nativeFont(nullptr), lastResult(Ok) {
  if (!family || !family->familyName || !(emSize > 0)) {
    lastResult = InvalidParameter;
    return;
  }
  double pixels = emSize;
  switch (unit) {
    case UnitPoint: pixels = emSize * 96.0 / 72.0; break;
    case UnitInch: pixels = emSize * 96.0; break;
    case UnitMillimeter: pixels = emSize * 96.0 / 25.4; break;
    case UnitDocument: pixels = emSize * 96.0 / 300.0; break;
    default: break;  // world, display and pixel units are pixels here
  }
  nativeFont = new (std::nothrow) detail::FontData();
  if (!nativeFont) {
    lastResult = OutOfMemory;
    return;
  }
  nativeFont->family = family->familyName;
  nativeFont->pixels = pixels;
  nativeFont->style = style;
}

Font::~Font() { delete nativeFont; }

REAL Font::GetSize() const { return nativeFont ? static_cast<REAL>(nativeFont->pixels) : 0.0f; }

const StringFormat* StringFormat::GenericDefault() {
  static StringFormat* format = new StringFormat();
  return format;
}

// ---- Graphics ----

Graphics::Graphics(HDC hdc) : nativeGraphics(nullptr), lastResult(Ok) {
  cairo_surface_t* surface = platform::detail::SurfaceOfDC(hdc);
  if (!surface) {
    lastResult = InvalidParameter;
    return;
  }
  nativeGraphics = new (std::nothrow) detail::GraphicsData();
  if (!nativeGraphics) {
    lastResult = OutOfMemory;
    return;
  }
  nativeGraphics->cr = cairo_create(surface);
  // GDI+'s default rendering: no smoothing of shapes.
  cairo_set_antialias(nativeGraphics->cr, CAIRO_ANTIALIAS_NONE);
}

Graphics* Graphics::FromHDC(HDC hdc) { return new Graphics(hdc); }

Graphics::~Graphics() {
  if (!nativeGraphics) return;
  cairo_surface_t* surface = cairo_get_target(nativeGraphics->cr);
  cairo_destroy(nativeGraphics->cr);
  cairo_surface_flush(surface);
  delete nativeGraphics;
}

Status Graphics::SetStatus(Status status) const {
  if (status != Ok) lastResult = status;
  return status;
}

Status Graphics::GetLastStatus() const {
  Status status = lastResult;
  lastResult = Ok;
  return status;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  auto* solid = dynamic_cast<const SolidBrush*>(brush);
  if (!nativeGraphics || !solid) return SetStatus(InvalidParameter);
  if (width <= 0 || height <= 0) return Ok;
  Color color;
  solid->GetColor(&color);
  cairo_t* cr = nativeGraphics->cr;
  cairo_save(cr);
  SetSource(cr, color.GetValue());
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, const Rect& rect) {
  return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  if (!nativeGraphics || !pen || width < 0 || height < 0) return SetStatus(InvalidParameter);
  Color color;
  pen->GetColor(&color);
  cairo_t* cr = nativeGraphics->cr;
  cairo_save(cr);
  SetSource(cr, color.GetValue());
  if (pen->GetWidth() <= 1.0f) {
    // One pixel per edge: columns x and x + width, rows y and y + height, each pixel once.
    cairo_rectangle(cr, x, y, width + 1, 1);
    cairo_rectangle(cr, x, y + height, width + 1, 1);
    cairo_rectangle(cr, x, y, 1, height + 1);
    cairo_rectangle(cr, x + width, y, 1, height + 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, pen->GetWidth());
    cairo_rectangle(cr, x + 0.5, y + 0.5, width, height);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, const Rect& rect) {
  return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (!nativeGraphics || !image || !image->nativeImage) return SetStatus(InvalidParameter);
  detail::ImageData& data = *image->nativeImage;
  cairo_t* cr = nativeGraphics->cr;
  cairo_save(cr);
  cairo_set_source_surface(cr, data.surface, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, data.width, data.height);
  cairo_fill(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* boundingBox) const {
  return MeasureString(text, length, font, origin, nullptr, boundingBox);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat*, RectF* boundingBox) const {
  if (!nativeGraphics || !text || !font || !font->nativeFont || !boundingBox) return SetStatus(InvalidParameter);
  std::string utf8 = TextOf(text, length);
  *boundingBox = RectF(origin.X, origin.Y, 0, 0);
  if (utf8.empty()) return Ok;
  cairo_t* cr = nativeGraphics->cr;
  std::lock_guard<std::mutex> hold(textLock);
  cairo_save(cr);
  SelectFont(cr, *font->nativeFont);
  cairo_text_extents_t extents;
  cairo_font_extents_t fontExtents;
  cairo_text_extents(cr, utf8.c_str(), &extents);
  cairo_font_extents(cr, &fontExtents);
  cairo_restore(cr);
  double padding = font->nativeFont->pixels / 6.0;
  boundingBox->Width = static_cast<REAL>(extents.x_advance + 2 * padding);
  boundingBox->Height = static_cast<REAL>(fontExtents.height);
  return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat*, const Brush* brush) {
  auto* solid = dynamic_cast<const SolidBrush*>(brush);
  if (!nativeGraphics || !text || !font || !font->nativeFont || !solid) return SetStatus(InvalidParameter);
  std::string utf8 = TextOf(text, length);
  if (utf8.empty()) return Ok;
  Color color;
  solid->GetColor(&color);
  cairo_t* cr = nativeGraphics->cr;
  std::lock_guard<std::mutex> hold(textLock);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  SelectFont(cr, *font->nativeFont);
  cairo_font_extents_t fontExtents;
  cairo_font_extents(cr, &fontExtents);
  SetSource(cr, color.GetValue());
  // The layout box's top-left corner is the origin; the text starts after the leading padding.
  cairo_move_to(cr, origin.X + font->nativeFont->pixels / 6.0, origin.Y + fontExtents.ascent);
  cairo_show_text(cr, utf8.c_str());
  cairo_restore(cr);
  return Ok;
}

}  // namespace Gdiplus

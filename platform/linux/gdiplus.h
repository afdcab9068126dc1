// GDI+ of the Linux layer: the classes and calls of namespace Gdiplus that the
// installer draws with, over cairo. Images are decoded from streams (PNG with cairo,
// GIF with giflib, every frame composed as its disposal says); fonts are found through
// fontconfig, and a family that is not installed reports FontFamilyNotFound.
#pragma once

#include "platform/linux/resources.h"
#include "platform/linux/wintypes.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

typedef float REAL;
typedef DWORD ARGB;
typedef void(WINAPI* DebugEventProc)(int level, CHAR* message);

struct GdiplusStartupInput {
  UINT GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
  GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(callback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// Start and stop have nothing to set up here: Ok, and the token is a non-zero value.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

enum Unit { UnitWorld, UnitDisplay, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter };
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8
};

extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionResolution;
extern const GUID FrameDimensionPage;

class Color {
 public:
  Color() : argb(0xFF000000u) {}
  Color(ARGB value) : argb(value) {}
  Color(BYTE r, BYTE g, BYTE b) : argb(0xFF000000u | (ARGB(r) << 16) | (ARGB(g) << 8) | b) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb((ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | b) {}
  BYTE GetA() const { return BYTE(argb >> 24); }
  BYTE GetR() const { return BYTE(argb >> 16); }
  BYTE GetG() const { return BYTE(argb >> 8); }
  BYTE GetB() const { return BYTE(argb); }
  ARGB GetValue() const { return argb; }

 private:
  ARGB argb;
};

class Point {
 public:
  Point() : X(0), Y(0) {}
  Point(INT x, INT y) : X(x), Y(y) {}
  INT X, Y;
};
class PointF {
 public:
  PointF() : X(0), Y(0) {}
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X, Y;
};
class SizeF {
 public:
  SizeF() : Width(0), Height(0) {}
  SizeF(REAL width, REAL height) : Width(width), Height(height) {}
  REAL Width, Height;
};
class Rect {
 public:
  Rect() : X(0), Y(0), Width(0), Height(0) {}
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X, Y, Width, Height;
};
class RectF {
 public:
  RectF() : X(0), Y(0), Width(0), Height(0) {}
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
  REAL X, Y, Width, Height;
};

namespace detail {
struct ImageData;
struct FontData;
struct GraphicsData;
}  // namespace detail

// GDI+ objects are allocated without exceptions: new gives null when memory runs out.
class GdiplusBase {
 public:
  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  static void operator delete[](void* memory) noexcept;
};

class Image : public GdiplusBase {
 public:
  // Decodes the stream (from its current position to its end). A failed decoding
  // leaves an image with the failure as its status and no picture.
  Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth();
  UINT GetHeight();
  UINT GetFrameDimensionsCount();
  Status GetFrameDimensionsList(GUID* dimensionIDs, UINT count);
  UINT GetFrameCount(const GUID* dimensionID);
  // Makes frame `frameIndex` the active one, composed over the frames before it.
  Status SelectActiveFrame(const GUID* dimensionID, UINT frameIndex);
  Status GetLastStatus() const;

 private:
  friend class Graphics;
  Status SetStatus(Status status) const;
  detail::ImageData* nativeImage;
  mutable Status lastResult;
};

class Brush : public GdiplusBase {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return lastResult; }

 protected:
  Brush() : lastResult(Ok) {}
  mutable Status lastResult;
};

class SolidBrush : public Brush {
 public:
  SolidBrush(const Color& color) : color(color) {}
  Status GetColor(Color* out) const {
    if (!out) return InvalidParameter;
    *out = color;
    return Ok;
  }
  Status SetColor(const Color& value) {
    color = value;
    return Ok;
  }

 private:
  Color color;
};

class Pen : public GdiplusBase {
 public:
  Pen(const Color& color, REAL width = 1.0f) : color(color), width(width), lastResult(Ok) {}
  Status GetColor(Color* out) const {
    if (!out) return InvalidParameter;
    *out = color;
    return Ok;
  }
  REAL GetWidth() const { return width; }
  Status GetLastStatus() const { return lastResult; }

 private:
  Color color;
  REAL width;
  Status lastResult;
};

class FontCollection;

class FontFamily : public GdiplusBase {
 public:
  FontFamily();
  // FontFamilyNotFound as the status when no installed font has this family name.
  FontFamily(const WCHAR* name, const FontCollection* fontCollection = nullptr);
  ~FontFamily();
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;
  // The family that fontconfig gives for "sans-serif" (DejaVu Sans on Debian).
  static const FontFamily* GenericSansSerif();
  Status GetFamilyName(WCHAR name[32], WCHAR language = 0) const;
  BOOL IsAvailable() const;
  Status GetLastStatus() const { return lastResult; }

 private:
  friend class Font;
  char* familyName;  // fontconfig's name of the family, null when not found
  mutable Status lastResult;
};

class Font : public GdiplusBase {
 public:
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  REAL GetSize() const;
  Status GetLastStatus() const { return lastResult; }

 private:
  friend class Graphics;
  detail::FontData* nativeFont;
  mutable Status lastResult;
};

class StringFormat : public GdiplusBase {
 public:
  StringFormat(INT formatFlags = 0, WORD language = 0) : flags(formatFlags), lastResult(Ok) {
    (void)language;
  }
  static const StringFormat* GenericDefault();
  Status GetLastStatus() const { return lastResult; }

 private:
  INT flags;
  Status lastResult;
};

class Graphics : public GdiplusBase {
 public:
  // Draws into the device context's bitmap (a memory DC's selected bitmap or a window).
  Graphics(HDC hdc);
  static Graphics* FromHDC(HDC hdc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  // A one-unit pen outlines the pixels x..x+width and y..y+height.
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, const Rect& rect);
  // The active frame at the image's own size, top-left corner at (x, y).
  Status DrawImage(Image* image, INT x, INT y);
  // Layout box from a top-left origin: the text's advance plus a leading and a trailing
  // padding of a sixth of the em size each, by the font's line height.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       RectF* boundingBox) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* boundingBox) const;
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  Status GetLastStatus() const;

 private:
  Status SetStatus(Status status) const;
  detail::GraphicsData* nativeGraphics;
  mutable Status lastResult;
};

}  // namespace Gdiplus

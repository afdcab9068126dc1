// The few GIF writing calls that a picture test builds its hand-made GIF with, answered
// by a small writer of our own (windows/testing/gif_writer.cpp), so that the test source
// builds for Windows unchanged. A global colour table, one or more images, each after its
// graphic control extension if it has one; the pixel data is LZW-coded with literal codes only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define GIF_OK 1
#define GIF_ERROR 0

typedef unsigned char GifByteType;
typedef unsigned char GifPixelType;

struct GifColorType {
  GifByteType Red, Green, Blue;
};

struct ColorMapObject {
  int ColorCount;
  int BitsPerPixel;
  GifColorType* Colors;
};

// The graphic control extension of one image.
#define GRAPHICS_EXT_FUNC_CODE 0xF9
#define NO_TRANSPARENT_COLOR -1
#define DISPOSAL_UNSPECIFIED 0
#define DISPOSE_DO_NOT 1
#define DISPOSE_BACKGROUND 2
#define DISPOSE_PREVIOUS 3

struct GraphicsControlBlock {
  int DisposalMode;
  bool UserInputFlag;
  int DelayTime;  // hundredths of a second
  int TransparentColor;
};

struct GifFileType;
typedef int (*OutputFunc)(GifFileType* gif, const GifByteType* data, int length);

struct GifFileType {
  void* UserData;
  // The writer's own state.
  OutputFunc output;
  int width, height;
  std::vector<GifColorType> colours;
  std::string body;  // the images and extensions written so far
  bool imageOpen;    // an image whose pixels are still being put
  int imageLeft, imageTop, imageWidth, imageHeight;
  std::vector<GifPixelType> pixels;
};

ColorMapObject* GifMakeMapObject(int colorCount, const GifColorType* colorMap);
void GifFreeMapObject(ColorMapObject* map);
GifFileType* EGifOpen(void* userData, OutputFunc writeFunc, int* error);
void EGifSetGifVersion(GifFileType* gif, bool gif89);
size_t EGifGCBToExtension(const GraphicsControlBlock* control, GifByteType* extension);
int EGifPutExtension(GifFileType* gif, int code, int length, const void* extension);
int EGifPutScreenDesc(GifFileType* gif, int width, int height, int colorRes, int backgroundColor,
                      const ColorMapObject* colorMap);
int EGifPutImageDesc(GifFileType* gif, int left, int top, int width, int height, bool interlace,
                     const ColorMapObject* colorMap);
int EGifPutLine(GifFileType* gif, GifPixelType* line, int length);
int EGifCloseFile(GifFileType* gif, int* error);

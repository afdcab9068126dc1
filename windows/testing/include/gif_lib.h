// The few GIF writing calls that a picture test builds its hand-made GIF with, answered
// by a small writer of our own (windows/testing/gif_writer.cpp), so that the test source
// builds for Windows unchanged. One image per file, a global colour table, no extensions;
// the pixel data is LZW-coded with literal codes only.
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

struct GifFileType;
typedef int (*OutputFunc)(GifFileType* gif, const GifByteType* data, int length);

struct GifFileType {
  void* UserData;
  // The writer's own state.
  OutputFunc output;
  int width, height;
  std::vector<GifColorType> colours;
  int imageLeft, imageTop, imageWidth, imageHeight;
  std::vector<GifPixelType> pixels;
};

ColorMapObject* GifMakeMapObject(int colorCount, const GifColorType* colorMap);
void GifFreeMapObject(ColorMapObject* map);
GifFileType* EGifOpen(void* userData, OutputFunc writeFunc, int* error);
int EGifPutScreenDesc(GifFileType* gif, int width, int height, int colorRes, int backgroundColor,
                      const ColorMapObject* colorMap);
int EGifPutImageDesc(GifFileType* gif, int left, int top, int width, int height, bool interlace,
                     const ColorMapObject* colorMap);
int EGifPutLine(GifFileType* gif, GifPixelType* line, int length);
int EGifCloseFile(GifFileType* gif, int* error);

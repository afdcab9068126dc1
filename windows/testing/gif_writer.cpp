// A minimal GIF writer behind windows/testing/include/gif_lib.h.
#include <gif_lib.h>

#include <algorithm>

namespace {

// Builds a GIF in memory and hands it over in one piece on closing. Each image's rows collect in
// the pixel buffer and are LZW-coded into the body only when the next extension, the next image or
// the close arrives. The close writes the header and global colour table ahead of that body. The
// screen description must therefore come before the first image is flushed, since the code width
// is taken from the colour count.
int BitsFor(int colours) {
  int bits = 1;
  while ((1 << bits) < colours) ++bits;
  return bits;
}

void Put(std::string& out, int byte) { out.push_back(static_cast<char>(byte & 0xFF)); }
// Low byte first, as GIF stores its numbers: 300 (0x012C) goes out as 2C 01.
void Put16(std::string& out, int value) {
  Put(out, value);
  Put(out, value >> 8);
}

// LZW codes of `codeBits` width packed least significant bit first.
class BitPacker {
 public:
  void Add(unsigned code, int bits) {
    for (int i = 0; i < bits; ++i) {
      if ((code >> i) & 1u) current_ |= static_cast<unsigned char>(1u << used_);
      if (++used_ == 8) Flush();
    }
  }
  std::string Finish() {
    // A part-filled last byte still goes out, its unused high bits zero.
    if (used_) Flush();
    return bytes_;
  }

 private:
  void Flush() {
    bytes_.push_back(static_cast<char>(current_));
    current_ = 0;
    used_ = 0;
  }
  std::string bytes_;
  unsigned char current_ = 0;
  int used_ = 0;
};

// Writes the image whose pixels were put last, if any, after what is in the body.
void FlushImage(GifFileType& gif) {
  if (!gif.imageOpen) return;
  gif.imageOpen = false;
  std::string& out = gif.body;
  const int tableBits = BitsFor(static_cast<int>(gif.colours.size()));
  Put(out, 0x2C);
  Put16(out, gif.imageLeft);
  Put16(out, gif.imageTop);
  Put16(out, gif.imageWidth);
  Put16(out, gif.imageHeight);
  Put(out, 0);  // no local table, not interlaced

  // Literal codes only, with a clear code before every second one: the decoder's table
  // then never grows past the first free code, so every code keeps the starting width.
  const int minimumCodeSize = std::max(2, tableBits);
  const unsigned clear = 1u << minimumCodeSize, end = clear + 1;
  const int codeBits = minimumCodeSize + 1;
  BitPacker packer;
  for (size_t i = 0; i < gif.pixels.size(); ++i) {
    if (i % 2 == 0) packer.Add(clear, codeBits);
    // The mask keeps a pixel from being read as the clear or end code: with 4 colours, index 5 is
    // written as 1.
    packer.Add(gif.pixels[i] & (clear - 1), codeBits);
  }
  packer.Add(end, codeBits);
  const std::string data = packer.Finish();
  Put(out, minimumCodeSize);
  // A block's length is a single byte, so 600 bytes of data are split into 255, 255 and 90.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t block = std::min<size_t>(255, data.size() - at);
    Put(out, static_cast<int>(block));
    out.append(data, at, block);
  }
  Put(out, 0);  // the data's end
}

}  // namespace

ColorMapObject* GifMakeMapObject(int colorCount, const GifColorType* colorMap) {
  // Only powers of two from 1 to 256 pass; the AND is zero just for those.
  if (colorCount <= 0 || colorCount > 256 || (colorCount & (colorCount - 1)) != 0) return nullptr;
  auto* map = new ColorMapObject{colorCount, BitsFor(colorCount), new GifColorType[static_cast<size_t>(colorCount)]};
  for (int i = 0; i < colorCount; ++i) map->Colors[i] = colorMap ? colorMap[i] : GifColorType{0, 0, 0};
  return map;
}

void GifFreeMapObject(ColorMapObject* map) {
  if (!map) return;
  delete[] map->Colors;
  delete map;
}

GifFileType* EGifOpen(void* userData, OutputFunc writeFunc, int* error) {
  if (error) *error = 0;
  // Value-initialised, so no image is open and the first flush does nothing. EGifCloseFile deletes
  // the object.
  auto* gif = new GifFileType{};
  gif->UserData = userData;
  gif->output = writeFunc;
  return gif;
}

int EGifPutScreenDesc(GifFileType* gif, int width, int height, int, int, const ColorMapObject* colorMap) {
  if (!gif || !colorMap) return GIF_ERROR;
  gif->width = width;
  gif->height = height;
  // The colours are copied, so the caller may free its map straight after this call.
  gif->colours.assign(colorMap->Colors, colorMap->Colors + colorMap->ColorCount);
  return GIF_OK;
}

// Every file is written as GIF89a, which is what the extensions need.
void EGifSetGifVersion(GifFileType*, bool) {}

size_t EGifGCBToExtension(const GraphicsControlBlock* control, GifByteType* extension) {
  // Disposal sits in bits 2 to 4: mode 2 with a transparent colour and no user input gives 9.
  extension[0] = static_cast<GifByteType>(((control->DisposalMode & 7) << 2) | (control->UserInputFlag ? 2 : 0) |
                                          (control->TransparentColor != NO_TRANSPARENT_COLOR ? 1 : 0));
  extension[1] = static_cast<GifByteType>(control->DelayTime & 0xFF);
  extension[2] = static_cast<GifByteType>((control->DelayTime >> 8) & 0xFF);
  // Without a transparent colour this stores 255, which decoders ignore because bit 0 of the first
  // byte is clear.
  extension[3] = static_cast<GifByteType>(control->TransparentColor & 0xFF);
  return 4;
}

int EGifPutExtension(GifFileType* gif, int code, int length, const void* extension) {
  if (!gif || length < 0 || length > 255) return GIF_ERROR;
  // The previous image must enter the body first, or this extension would land ahead of it and
  // apply to the wrong image.
  FlushImage(*gif);
  Put(gif->body, 0x21);
  Put(gif->body, code);
  Put(gif->body, length);
  gif->body.append(static_cast<const char*>(extension), static_cast<size_t>(length));
  Put(gif->body, 0);
  return GIF_OK;
}

int EGifPutImageDesc(GifFileType* gif, int left, int top, int width, int height, bool interlace,
                     const ColorMapObject* colorMap) {
  if (!gif || interlace || colorMap) return GIF_ERROR;  // only what the tests use
  // Must run before the fields below are overwritten, as it still reads the previous image's
  // position, size and pixels.
  FlushImage(*gif);
  gif->imageOpen = true;
  gif->imageLeft = left;
  gif->imageTop = top;
  gif->imageWidth = width;
  gif->imageHeight = height;
  gif->pixels.clear();
  return GIF_OK;
}

int EGifPutLine(GifFileType* gif, GifPixelType* line, int length) {
  if (!gif || !line || length != gif->imageWidth) return GIF_ERROR;
  gif->pixels.insert(gif->pixels.end(), line, line + length);
  return GIF_OK;
}

int EGifCloseFile(GifFileType* gif, int* error) {
  if (error) *error = 0;
  if (!gif) return GIF_ERROR;
  const int tableBits = BitsFor(static_cast<int>(gif->colours.size()));
  FlushImage(*gif);
  std::string out = "GIF89a";
  Put16(out, gif->width);
  Put16(out, gif->height);
  // The top bit announces a global table; both size fields hold bits less one, so 4 colours give
  // 0x91.
  Put(out, 0x80 | ((tableBits - 1) << 4) | (tableBits - 1));
  Put(out, 0);  // background index
  Put(out, 0);  // no aspect ratio
  for (const GifColorType& c : gif->colours) {
    Put(out, c.Red);
    Put(out, c.Green);
    Put(out, c.Blue);
  }
  // The header can only declare a power of two of at least 2 entries, so a shorter table is filled
  // up with black.
  for (int i = static_cast<int>(gif->colours.size()); i < (1 << tableBits); ++i) out.append(3, '\0');

  out += gif->body;
  Put(out, 0x3B);

  // The callback receives the live object, so it can reach UserData; the delete has to wait until
  // it returns.
  const int written = gif->output(gif, reinterpret_cast<const GifByteType*>(out.data()), static_cast<int>(out.size()));
  // Freed even after a short write, so the caller must not use or close the pointer again.
  delete gif;
  return written == static_cast<int>(out.size()) ? GIF_OK : GIF_ERROR;
}

// Makes the installer's pictures: the logo, the download bar and install animations,
// and the window icon. Run it with the folder to write into (resources/ itself when the
// artwork changes; the files it writes are kept in the repository):
//   kp_resource_generator <folder>
#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBarWidth = 240;
constexpr int kBarHeight = 24;
constexpr int kFrames = 100;
constexpr int kBlockLength = 48;
// The colour table: the track, the fill, and two entries that never show (the first of
// them is the transparent index of the frames drawn over the one before).
constexpr GifColorType kColours[4] = {{0xE8, 0xEB, 0xED}, {0x51, 0x00, 0x7A}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};
constexpr GifByteType kTrack = 0, kFill = 1, kUnchanged = 2;

bool Fail(const std::string& what) {
  std::fprintf(stderr, "kp_resource_generator: %s\n", what.c_str());
  return false;
}

// ---- GIF ----

// One stored frame: columns first..last (inclusive) of the full height, one index each.
struct StoredFrame {
  int first = 0;
  int last = kBarWidth - 1;
  std::vector<GifByteType> columns;
  bool overPrevious = false;  // uses the transparent index for columns that stay
};

bool WriteGif(const std::string& path, const std::vector<StoredFrame>& frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return Fail("cannot create " + path);
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(4, kColours);
  bool ok = EGifPutScreenDesc(gif, kBarWidth, kBarHeight, 2, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  // Loop for ever, for viewers; the installer chooses the frames itself.
  const GifByteType netscape[] = "NETSCAPE2.0";
  const GifByteType loop[3] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
       EGifPutExtensionTrailer(gif) == GIF_OK;
  for (const StoredFrame& frame : frames) {
    if (!ok) break;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = 10;
    gcb.TransparentColor = frame.overPrevious ? kUnchanged : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    size_t length = EGifGCBToExtension(&gcb, extension);
    int width = frame.last - frame.first + 1;
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
         EGifPutImageDesc(gif, frame.first, 0, width, kBarHeight, false, nullptr) == GIF_OK;
    std::vector<GifByteType> row(frame.columns);
    for (int y = 0; ok && y < kBarHeight; ++y) ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
  }
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok || Fail("cannot write " + path);
}

// Frame n of the download bar shows the first round(240 n / 99) columns filled.
int FilledColumns(int n) { return static_cast<int>(std::lround(kBarWidth * n / 99.0)); }

bool WriteDownloadBar(const std::string& path) {
  std::vector<StoredFrame> frames;
  frames.push_back(StoredFrame{0, kBarWidth - 1, std::vector<GifByteType>(kBarWidth, kTrack), false});
  for (int n = 1; n < kFrames; ++n) {
    int from = FilledColumns(n - 1), to = FilledColumns(n);
    frames.push_back(StoredFrame{from, to - 1, std::vector<GifByteType>(static_cast<size_t>(to - from), kFill), false});
  }
  return WriteGif(path, frames);
}

// The install animation's block in frame n (1 to 98): its first and last column, clipped
// to the picture. It enters in frames 1 to 16, is whole in 17 to 82 and leaves in 83 to 98.
void BlockOf(int n, int& first, int& last) {
  if (n <= 16) {
    last = 2 + static_cast<int>(std::lround(44.0 * (n - 1) / 15.0));
    first = last - (kBlockLength - 1);
  } else if (n <= 82) {
    first = 1 + static_cast<int>(std::lround(190.0 * (n - 17) / 65.0));
    last = first + kBlockLength - 1;
  } else {
    first = 193 + static_cast<int>(std::lround(44.0 * (n - 83) / 15.0));
    last = first + kBlockLength - 1;
  }
  first = std::max(first, 0);
  last = std::min(last, kBarWidth - 1);
}

bool WriteInstallAnimation(const std::string& path) {
  std::vector<StoredFrame> frames;
  frames.push_back(StoredFrame{0, kBarWidth - 1, std::vector<GifByteType>(kBarWidth, kTrack), false});
  int previousFirst = -1, previousLast = -2;  // no block in frame 0
  for (int n = 1; n < kFrames; ++n) {
    int first = -1, last = -2;
    if (n <= 98) BlockOf(n, first, last);
    // Store the columns that change: the block's new columns and the ones it left.
    int from = previousFirst < 0 ? first : std::min(first < 0 ? previousFirst : first, previousFirst);
    int to = std::max(last, previousLast);
    StoredFrame frame{from, to, {}, true};
    for (int x = from; x <= to; ++x) {
      bool now = x >= first && x <= last, before = x >= previousFirst && x <= previousLast;
      frame.columns.push_back(now == before ? kUnchanged : (now ? kFill : kTrack));
    }
    frames.push_back(std::move(frame));
    previousFirst = first;
    previousLast = last;
  }
  return WriteGif(path, frames);
}

// ---- PNG and icon ----

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::vector<unsigned char>*>(closure)->insert(static_cast<std::vector<unsigned char>*>(closure)->end(),
                                                            data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail("cannot create " + path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  return ok || Fail("cannot write " + path);
}

// The wordmark: black text with soft edges, centred on a transparent 218 by 37 picture.
bool WriteLogo(const std::string& path) {
  const int width = 218, height = 37;
  const char* text = "Kivrel Peskor";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  double size = 40;
  cairo_text_extents_t extents;
  for (;; size -= 0.5) {
    cairo_set_font_size(cr, size);
    cairo_text_extents(cr, text, &extents);
    if (extents.width <= width - 6 && extents.height <= height - 6) break;
  }
  cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, (height - extents.height) / 2 - extents.y_bearing);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_show_text(cr, text);
  cairo_destroy(cr);
  std::vector<unsigned char> png;
  bool ok = cairo_surface_write_to_png_stream(surface, AppendBytes, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? WriteFile(path, png) : Fail("cannot encode the logo");
}

// The icon's artwork at one size: a purple rounded square with a white "K".
cairo_surface_t* DrawIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double r = size * 0.18, s = size;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x51 / 255.0, 0x00, 0x7A / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.14);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, s * 0.33, s * 0.22);
  cairo_line_to(cr, s * 0.33, s * 0.78);
  cairo_move_to(cr, s * 0.70, s * 0.22);
  cairo_line_to(cr, s * 0.38, s * 0.52);
  cairo_line_to(cr, s * 0.72, s * 0.78);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 32-bit DIB for an icon: header (double height), bottom-up BGRA rows, AND mask.
std::vector<unsigned char> IconDib(cairo_surface_t* surface) {
  int size = cairo_image_surface_get_width(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> out;
  int maskStride = ((size + 31) / 32) * 4;
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(size));
  Put32(out, static_cast<uint32_t>(size * 2));
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(size * size * 4 + maskStride * size));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      uint32_t p = row[x], a = p >> 24;
      auto un = [&](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
      out.push_back(static_cast<unsigned char>(un(p & 0xFF)));
      out.push_back(static_cast<unsigned char>(un((p >> 8) & 0xFF)));
      out.push_back(static_cast<unsigned char>(un((p >> 16) & 0xFF)));
      out.push_back(static_cast<unsigned char>(a));
    }
  }
  out.insert(out.end(), static_cast<size_t>(maskStride * size), 0);  // alpha decides; the mask is all "show"
  return out;
}

bool WriteIcon(const std::string& path) {
  const int sizes[] = {16, 24, 32, 48, 256};
  std::vector<std::vector<unsigned char>> images;
  for (int size : sizes) {
    cairo_surface_t* surface = DrawIcon(size);
    std::vector<unsigned char> bytes;
    if (size == 256) cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
    else bytes = IconDib(surface);
    cairo_surface_destroy(surface);
    if (bytes.empty()) return Fail("cannot encode the icon");
    images.push_back(std::move(bytes));
  }
  std::vector<unsigned char> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<unsigned char>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(static_cast<unsigned char>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return WriteFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kp_resource_generator <folder>\n");
    return 2;
  }
  std::string folder = argv[1];
  bool ok = WriteLogo(folder + "/logo.png");
  ok = WriteDownloadBar(folder + "/download.gif") && ok;
  ok = WriteInstallAnimation(folder + "/install.gif") && ok;
  ok = WriteIcon(folder + "/icon.ico") && ok;
  return ok ? 0 : 1;
}

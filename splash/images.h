// The splash window's pictures, loaded from the executable's own resources.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// An animated picture: the image (owned; null when loading failed), the number of its
// frames along its first frame dimension, and the index of the frame selected last.
struct AnimatedImage {
  Gdiplus::Image* image = nullptr;
  uint32_t frameCount = 0;
  uint32_t currentFrame = 0;
};

// A new image decoded from the resource `name` (an integer id) of type `type` ("PNG",
// "GIF"), or null when the resource is missing or no image object can be made. The
// image may carry a failed status when its bytes could not be decoded. Logs nothing.
Gdiplus::Image* LoadImageFromResource(const wchar_t* type, const wchar_t* name);

// Counts the frames of the record's image into `frameCount`; logs an error when there
// is no image or fewer than two frames. The active frame stays as it is.
void TryLoadAnimation(AnimatedImage& animation);

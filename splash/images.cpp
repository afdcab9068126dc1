/*
 * Decodes pictures embedded in the executable into GDI+ images and counts the frames of an
 * animated one, reporting a failure through a null image or a low frame count.
 */
#include "splash/images.h"

#include <memory>
#include <new>
#include <vector>

#include "app/debug_log.h"

Gdiplus::Image* LoadImageFromResource(const wchar_t* type, const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(nullptr, name, type);
  if (!resource) return nullptr;
  HGLOBAL data = LoadResource(module, resource);
  if (!data) return nullptr;
  const void* bytes = LockResource(data);
  DWORD size = SizeofResource(module, resource);
  IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
  if (!stream) return nullptr;
  auto* image = new Gdiplus::Image(stream, FALSE);
  // The image holds its own reference to the stream and may read from it later, so only the local
  // reference is dropped here.
  stream->Release();
  return image;
}

void TryLoadAnimation(AnimatedImage& animation) {
  if (!animation.image) {
    LogError(L"TryLoadAnimation: no image!");
    return;
  }
  UINT dimensionCount = animation.image->GetFrameDimensionsCount();
  std::vector<GUID> dimensions(dimensionCount);
  UINT frames = 0;
  // A failed query leaves the count at 0, which OnTimerTick checks before using it as a divisor.
  if (!dimensions.empty() && animation.image->GetFrameDimensionsList(dimensions.data(), dimensionCount) == Gdiplus::Ok)
    frames = animation.image->GetFrameCount(&dimensions[0]);
  animation.frameCount = frames;
  if (animation.frameCount < 2) LogError(L"TryLoadAnimation: image not animated");
}

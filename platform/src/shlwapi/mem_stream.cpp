// Memory streams: SHCreateMemStream over a copy of the caller's bytes.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32.h"

namespace {

class MemStream final : public IStream {
 public:
  explicit MemStream(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}

  HRESULT QueryInterface(REFIID, void** object) override {
    if (!object) return E_POINTER;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    std::lock_guard<std::mutex> hold(lock_);
    return ++references_;
  }
  ULONG Release() override {
    ULONG left;
    {
      std::lock_guard<std::mutex> hold(lock_);
      left = --references_;
    }
    if (left == 0) delete this;
    return left;
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!buffer && size) return E_POINTER;
    size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    size_t n = std::min<size_t>(size, available);
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!buffer && size) return E_POINTER;
    if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
    if (size) std::memcpy(bytes_.data() + position_, buffer, size);
    position_ += size;
    if (written) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard<std::mutex> hold(lock_);
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(bytes_.size()); break;
      default: return E_INVALIDARG;
    }
    long long target = base + move.QuadPart;
    if (target < 0) return E_INVALIDARG;
    position_ = static_cast<size_t>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard<std::mutex> hold(lock_);
    bytes_.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }

 private:
  ~MemStream() = default;
  std::mutex lock_;
  std::vector<BYTE> bytes_;
  size_t position_ = 0;
  ULONG references_ = 1;
};

}  // namespace

IStream* SHCreateMemStream(const BYTE* data, UINT size) {
  if (!data && size) return nullptr;
  std::vector<BYTE> copy;
  try {
    copy.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return new (std::nothrow) MemStream(std::move(copy));
}

// Window classes, windows, per-thread message queues, timers and painting.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <unordered_map>

#include "platform/src/gdi32/gdi_objects.h"
#include "platform/src/user32/close_signals.h"
#include "platform/src/user32/user32_internal.h"
#include "platform/testing/pixels.h"

namespace platform::detail {
namespace {

struct ClassEntry {
  WNDCLASSEXW info;
  std::wstring name;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::unordered_map<uintptr_t, std::shared_ptr<WindowObject>> windows;
  std::map<std::wstring, ClassEntry> classes;
  uintptr_t nextHandle = 0x10000;
  uint64_t nextOrder = 1;
  UINT_PTR nextTimerId = 0x7FFF0000;
};

Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

std::wstring ClassKey(const wchar_t* name) {
  std::wstring key = name;
  for (auto& c : key)
    if (c < 128) c = static_cast<wchar_t>(std::towlower(c));
  return key;
}

// Removes the thread's queue from the registry when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.queues.erase(queue->threadId);
  }
};
thread_local QueueHolder queueHolder;

DWORD NowMs() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

MSG MakeMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = NowMs();
  return msg;
}

std::vector<std::shared_ptr<WindowObject>> WindowsOfThread(DWORD threadId) {
  Registry& registry = TheRegistry();
  std::vector<std::shared_ptr<WindowObject>> result;
  for (auto& [handle, window] : registry.windows)
    if (window->threadId == threadId) result.push_back(window);
  std::sort(result.begin(), result.end(), [](auto& a, auto& b) { return a->order < b->order; });
  return result;
}

std::shared_ptr<WindowObject> OwnWindow(HWND handle) {
  auto window = FindWindowObject(handle);
  if (!window || window->threadId != GetCurrentThreadId()) {
    SetLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return window;
}

// Takes the next message in the retrieval order; false when there is none yet.
bool TakeMessage(ThreadQueue& queue, MSG* msg, bool remove) {
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    if (!queue.posted.empty()) {
      *msg = queue.posted.front();
      if (remove) queue.posted.pop_front();
      return true;
    }
    if (!queue.input.empty()) {
      *msg = queue.input.front();
      if (remove) queue.input.pop_front();
      return true;
    }
    if (queue.quit) {
      *msg = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LONG_PTR>(queue.quitCode)), 0);
      if (remove) queue.quit = false;
      return true;
    }
  }
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (auto& window : WindowsOfThread(queue.threadId)) {
      if (window->visible && window->hasUpdate && !window->destroying) {
        *msg = MakeMsg(window->handle, WM_PAINT, 0, 0);
        return true;
      }
    }
  }
  std::lock_guard<std::mutex> hold(queue.lock);
  auto now = Clock::now();
  Timer* due = nullptr;
  for (Timer& timer : queue.timers)
    if (timer.due <= now && (!due || timer.due < due->due)) due = &timer;
  if (!due) return false;
  *msg = MakeMsg(due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
  // One WM_TIMER per elapse, however late it is taken: no backlog.
  if (remove) due->due = now + std::chrono::milliseconds(due->interval);
  return true;
}

// Waits until something may have arrived: a post, an X event or the next timer.
void WaitForMessage(ThreadQueue& queue) {
  int timeout = -1;
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    auto now = Clock::now();
    for (const Timer& timer : queue.timers) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count() + 1;
      ms = std::max<long long>(ms, 0);
      if (timeout < 0 || ms < timeout) timeout = static_cast<int>(std::min<long long>(ms, 1 << 30));
    }
  }
  pollfd fds[3] = {{queue.wakeFd, POLLIN, 0}, {CloseSignalFd(), POLLIN, 0}, {-1, POLLIN, 0}};
  Display* display = OpenedThreadDisplay();
  nfds_t count = 2;
  if (display) fds[count++].fd = DisplayFd(display);
  ::poll(fds, count, timeout);
  if (fds[0].revents & POLLIN) {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(queue.wakeFd, &value, sizeof value);
  }
  // The request itself stays pending until there is a window to close.
  if (fds[1].revents & POLLIN) DrainCloseSignalFd();
}

// A termination signal asks every window of the process to close, once; while none is
// left (all destroyed), the request waits for a new one.
void DeliverCloseSignal() {
  if (!CloseSignalPending()) return;
  std::vector<std::shared_ptr<WindowObject>> windows;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (auto& [handle, window] : registry.windows)
      if (!window->destroying) windows.push_back(window);
    if (windows.empty()) return;
    TakeCloseSignal();
  }
  std::sort(windows.begin(), windows.end(), [](auto& a, auto& b) { return a->order < b->order; });
  for (auto& window : windows) RequestClose(*window);
}

// The thread's X events; a lost connection takes its windows off-screen and asks them to close.
void PumpX11(ThreadQueue& queue) {
  Display* display = OpenedThreadDisplay();
  if (!display) return;
  X11PumpEvents(display, queue);
  if (!ThreadDisplayLost()) return;
  std::vector<std::shared_ptr<WindowObject>> windows;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    for (auto& window : WindowsOfThread(queue.threadId)) {
      if (window->display != display) continue;
      window->display = nullptr;
      window->xwindow = 0;
      windows.push_back(window);
    }
  }
  DropThreadDisplay();
  for (auto& window : windows) RequestClose(*window);
}

void Invalidate(WindowObject& window, const RECT* rect) {
  // A hidden window keeps no update region: showing it invalidates it whole.
  if (!window.visible) return;
  RECT whole{0, 0, window.width, window.height};
  RECT r = rect ? *rect : whole;
  r.left = std::max(r.left, LONG(0));
  r.top = std::max(r.top, LONG(0));
  r.right = std::min(r.right, whole.right);
  r.bottom = std::min(r.bottom, whole.bottom);
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (!window.hasUpdate) {
    window.update = r;
    window.hasUpdate = true;
  } else {
    window.update.left = std::min(window.update.left, r.left);
    window.update.top = std::min(window.update.top, r.top);
    window.update.right = std::max(window.update.right, r.right);
    window.update.bottom = std::max(window.update.bottom, r.bottom);
  }
}

}  // namespace

ThreadQueue::~ThreadQueue() {
  if (wakeFd >= 0) ::close(wakeFd);
}

std::mutex& RegistryLock() { return TheRegistry().lock; }

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (queueHolder.queue) return queueHolder.queue;
  auto queue = std::make_shared<ThreadQueue>();
  queue->threadId = GetCurrentThreadId();
  queue->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.queues[queue->threadId] = queue;
  }
  queueHolder.queue = queue;
  return queue;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.queues.find(threadId);
  return it == registry.queues.end() ? nullptr : it->second;
}

std::shared_ptr<WindowObject> FindWindowObject(HWND window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.windows.find(reinterpret_cast<uintptr_t>(window));
  return it == registry.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowObject> FindX11Window(Display* display, unsigned long xwindow) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (auto& [handle, window] : registry.windows)
    if (window->display == display && window->xwindow == xwindow) return window;
  return nullptr;
}

void Wake(ThreadQueue& queue) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(queue.wakeFd, &one, sizeof one);
}

void RequestClose(WindowObject& window) {
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    if (window.closeRequested || window.destroying) return;
    window.closeRequested = true;
  }
  PostMessageW(window.handle, WM_CLOSE, 0, 0);
}

void PostInput(ThreadQueue& queue, const MSG& msg) {
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.input.push_back(msg);
  }
  Wake(queue);
}

}  // namespace platform::detail

using namespace platform::detail;

namespace platform::testing {
bool ReadWindowPixels(HWND handle, Pixels& out) {
  auto window = FindWindowObject(handle);
  return window && window->backing && ReadSurfacePixels(window->backing, out);
}
unsigned long X11WindowOf(HWND handle) {
  auto window = FindWindowObject(handle);
  return window ? window->xwindow : 0;
}
}  // namespace platform::testing

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
      IS_INTRESOURCE(windowClass->lpszClassName) || !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  std::wstring key = ClassKey(windowClass->lpszClassName);
  if (registry.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassEntry entry{*windowClass, windowClass->lpszClassName};
  entry.info.lpszClassName = nullptr;
  entry.info.lpszMenuName = nullptr;
  registry.classes[key] = std::move(entry);
  return static_cast<ATOM>(0xC000 + registry.classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, LPVOID param) {
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  CurrentQueue();
  Registry& registry = TheRegistry();
  auto window = std::make_shared<WindowObject>();
  WNDCLASSEXW info;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.classes.find(ClassKey(className));
    if (it == registry.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    info = it->second.info;
    window->className = it->second.name;
    registry.nextHandle += 0x10;
    window->handle = reinterpret_cast<HWND>(registry.nextHandle);
    window->order = registry.nextOrder++;
  }
  window->threadId = GetCurrentThreadId();
  window->proc = info.lpfnWndProc;
  window->instance = instance;
  window->title = windowName ? windowName : L"";
  window->style = style;
  window->exStyle = exStyle;
  window->x = x;
  window->y = y;
  window->width = std::max(width, 0);
  window->height = std::max(height, 0);
  window->icon = info.hIcon;
  window->cursor = info.hCursor;
  window->backing = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(window->width, 1), std::max(window->height, 1));
  {
    // The class background; every colour of this layer's system palette is white.
    cairo_t* cr = cairo_create(window->backing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  if (ThreadDisplay()) X11CreateWindow(*window, IconFromHandle(info.hIcon));
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
  }
  NoteWindowMade();
  HWND handle = window->handle;
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  if (!window->proc(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT frame{x, y, x + window->width, y + window->height};
  window->proc(handle, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&frame));
  if (window->proc(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(handle)) return nullptr;
  // The size and the position of the client area (the whole window: no frame here).
  window->proc(handle, WM_SIZE, 0, static_cast<LPARAM>((window->height & 0xFFFF) << 16 | (window->width & 0xFFFF)));
  if (!IsWindow(handle)) return nullptr;
  window->proc(handle, WM_MOVE, 0, static_cast<LPARAM>((y & 0xFFFF) << 16 | (x & 0xFFFF)));
  if (!IsWindow(handle)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

BOOL DestroyWindow(HWND handle) {
  auto window = OwnWindow(handle);
  if (!window) return FALSE;
  if (window->destroying) return TRUE;
  window->destroying = true;
  if (window->visible) X11ShowWindow(*window, false);
  window->proc(handle, WM_DESTROY, 0, 0);
  window->proc(handle, WM_NCDESTROY, 0, 0);
  if (auto queue = QueueOfThread(window->threadId)) {
    std::lock_guard<std::mutex> hold(queue->lock);
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == handle; }),
                 timers.end());
  }
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.windows.erase(reinterpret_cast<uintptr_t>(handle));
  }
  X11DestroyWindow(*window);
  if (window->region) DeleteObject(window->region);
  window->region = nullptr;
  cairo_surface_destroy(window->backing);
  window->backing = nullptr;
  return TRUE;
}

BOOL IsWindow(HWND handle) { return FindWindowObject(handle) ? TRUE : FALSE; }

BOOL ShowWindow(HWND handle, int command) {
  auto window = OwnWindow(handle);
  if (!window) return FALSE;
  bool wasVisible = window->visible;
  bool show = command != SW_HIDE;
  if (show != wasVisible) {
    {
      // Under the lock that InvalidateRect of other threads takes: a hidden window keeps
      // no update region, and showing one makes it invalid whole.
      std::lock_guard<std::mutex> hold(RegistryLock());
      window->visible = show;
      if (show) Invalidate(*window, nullptr);
      else window->hasUpdate = false;
    }
    X11ShowWindow(*window, show);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle) {
  auto window = FindWindowObject(handle);
  return window && window->visible ? TRUE : FALSE;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  auto window = FindWindowObject(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  LONG_PTR previous;
  switch (index) {
    case GWLP_USERDATA:
      previous = window->userData;
      window->userData = value;
      return previous;
    case GWLP_WNDPROC:
      if (!value) break;
      previous = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    default: break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  auto window = FindWindowObject(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA: return window->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  auto window = FindWindowObject(handle);
  if (!window || !rect) return FALSE;
  *rect = RECT{window->x, window->y, window->x + window->width, window->y + window->height};
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  auto window = FindWindowObject(handle);
  if (!window || !rect) return FALSE;
  *rect = RECT{0, 0, window->width, window->height};
  return TRUE;
}

int SetWindowRgn(HWND handle, HRGN region, BOOL redraw) {
  auto window = OwnWindow(handle);
  if (!window) return 0;
  if (region && platform::detail::RegionRectangles(region).empty()) {
    RECT box;
    if (GetRgnBox(region, &box) == RGN_ERROR) return 0;  // not a region
  }
  if (window->region && window->region != region) DeleteObject(window->region);
  window->region = region;
  std::vector<RECT> rects;
  if (region) rects = platform::detail::RegionRectangles(region);
  else rects.push_back(RECT{0, 0, window->width, window->height});
  X11SetShape(*window, rects);
  if (redraw) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    Invalidate(*window, nullptr);
  }
  return 1;
}

BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = CurrentQueue();
  for (;;) {
    DeliverCloseSignal();
    PumpX11(*queue);
    if (TakeMessage(*queue, msg, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForMessage(*queue);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND, UINT, UINT, UINT removeFlags) {
  if (!msg) return FALSE;
  auto queue = CurrentQueue();
  DeliverCloseSignal();
  PumpX11(*queue);
  return TakeMessage(*queue, msg, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, NowMs());
    return 0;
  }
  auto window = OwnWindow(msg->hwnd);
  if (!window) return 0;
  return window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = QueueOfThread(threadId);
  if (!queue && threadId == GetCurrentThreadId()) queue = CurrentQueue();
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->posted.push_back(MakeMsg(nullptr, message, wParam, lParam));
  }
  Wake(*queue);
  return TRUE;
}

BOOL PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!handle) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  auto window = FindWindowObject(handle);
  auto queue = window ? QueueOfThread(window->threadId) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->posted.push_back(MakeMsg(handle, message, wParam, lParam));
  }
  Wake(*queue);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->quit = true;
    queue->quitCode = exitCode;
  }
  Wake(*queue);
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto window = OwnWindow(handle);
  if (!window) return 0;
  return window->proc(handle, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(handle, &paint)) EndPaint(handle, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    default: return 0;
  }
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (handle && !OwnWindow(handle)) return 0;
  auto queue = CurrentQueue();
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  if (!handle) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    id = TheRegistry().nextTimerId++;
  }
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    auto due = Clock::now() + std::chrono::milliseconds(elapse);
    auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                           [&](const Timer& t) { return t.window == handle && t.id == id; });
    if (it != queue->timers.end()) *it = Timer{handle, id, elapse, proc, due};
    else queue->timers.push_back(Timer{handle, id, elapse, proc, due});
  }
  Wake(*queue);
  return handle ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue->lock);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == handle && t.id == id; });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL) {
  auto window = FindWindowObject(handle);
  if (!window) return FALSE;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    Invalidate(*window, rect);
  }
  if (auto queue = QueueOfThread(window->threadId)) Wake(*queue);
  return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT*) {
  auto window = FindWindowObject(handle);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> hold(RegistryLock());
  window->hasUpdate = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
  auto window = FindWindowObject(handle);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> hold(RegistryLock());
  if (rect) *rect = window->hasUpdate ? window->update : RECT{0, 0, 0, 0};
  return window->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle) {
  auto window = OwnWindow(handle);
  if (!window) return FALSE;
  bool pending;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    pending = window->hasUpdate && window->visible;
  }
  if (pending) window->proc(handle, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
  auto window = OwnWindow(handle);
  if (!window || !paint || !window->backing) return nullptr;
  *paint = PAINTSTRUCT{};
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    paint->rcPaint = window->hasUpdate ? window->update : RECT{0, 0, 0, 0};
    window->hasUpdate = false;
  }
  paint->hdc = CreateSurfaceDC(window->backing);
  return paint->hdc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  if (paint->hdc) DeleteSurfaceDC(paint->hdc);
  auto window = OwnWindow(handle);
  if (!window) return FALSE;
  if (window->visible) X11Present(*window);
  return TRUE;
}

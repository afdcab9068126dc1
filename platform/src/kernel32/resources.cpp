// Resource lookup over the table compiled into the executable.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/src/kernel32/resource_table.h"
#include "platform/testing/resources.h"
#include "platform/win32.h"

namespace {

using platform::detail::ResourceEntry;

struct Table {
  std::mutex lock;
  std::vector<const ResourceEntry*> entries;
  // Entries and bytes added by tests; a deque keeps their addresses stable.
  std::deque<ResourceEntry> added;
  std::deque<std::wstring> addedNames;
  std::deque<std::string> addedBytes;
};

Table& TheTable() {
  static Table* table = new Table();  // never destroyed: resources outlive every static
  return *table;
}

// Stands for the executable; its address is the module handle.
char moduleToken;

bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    wchar_t x = *a, y = *b;
    if (x < 128) x = static_cast<wchar_t>(std::towupper(x));
    if (y < 128) y = static_cast<wchar_t>(std::towupper(y));
    if (x != y) return false;
  }
  return *a == *b;
}

bool Matches(const wchar_t* wantedText, WORD wantedId, const wchar_t* text, WORD id) {
  if (wantedText) return text && EqualsIgnoringCase(wantedText, text);
  return !text && wantedId == id;
}

// Splits an integer-resource-or-text argument; "#123" means the id 123, as on Windows.
void Split(LPCWSTR value, const wchar_t*& text, WORD& id) {
  text = nullptr;
  id = 0;
  if (IS_INTRESOURCE(value)) {
    id = LOWORD(value);
    return;
  }
  if (value[0] == L'#') {
    unsigned long n = 0;
    const wchar_t* p = value + 1;
    for (; *p >= L'0' && *p <= L'9' && n <= 0xFFFF; ++p) n = n * 10 + static_cast<unsigned long>(*p - L'0');
    if (!*p && p != value + 1 && n <= 0xFFFF) {
      id = static_cast<WORD>(n);
      return;
    }
  }
  text = value;
}

bool IsOurModule(HMODULE module) { return !module || module == reinterpret_cast<HMODULE>(&moduleToken); }

const ResourceEntry* AsEntry(HRSRC resource) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
  for (const ResourceEntry* e : table.entries)
    if (e == entry) return e;
  return nullptr;
}


}  // namespace

namespace platform::detail {
void RegisterResources(const ResourceEntry* entries, size_t count) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  for (size_t i = 0; i < count; ++i) table.entries.push_back(&entries[i]);
}
}  // namespace platform::detail

namespace platform::testing {
void AddResource(const std::wstring& type, WORD id, const std::string& bytes) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  table.addedNames.push_back(type);
  table.addedBytes.push_back(bytes);
  table.added.push_back(ResourceEntry{table.addedNames.back().c_str(), 0, nullptr, id,
                                      reinterpret_cast<const unsigned char*>(table.addedBytes.back().data()),
                                      table.addedBytes.back().size()});
  table.entries.push_back(&table.added.back());
}
}  // namespace platform::testing

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(&moduleToken);
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!IsOurModule(module) || !name || !type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const wchar_t *typeText, *nameText;
  WORD typeId, nameId;
  Split(type, typeText, typeId);
  Split(name, nameText, nameId);
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  bool typeSeen = false;
  for (const ResourceEntry* e : table.entries) {
    if (!Matches(typeText, typeId, e->typeName, e->typeId)) continue;
    typeSeen = true;
    if (Matches(nameText, nameId, e->name, e->nameId)) return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* entry = IsOurModule(module) ? AsEntry(resource) : nullptr;
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<unsigned char*>(entry->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* entry = IsOurModule(module) ? AsEntry(resource) : nullptr;
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(entry->size);
}

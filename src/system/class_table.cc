/*
 * Keeps a process-wide, mutex-guarded list of class objects keyed by class id, and hands out
 * cookies for revoking them. CFactory is the class object built for each ClassEntry: it forwards
 * creation to the entry's function and asks the result for the requested interface. StartFactories
 * builds and registers one CFactory per entry, recording factory and cookie in the entry so that
 * StopFactories can revoke and release them. CreateInstance looks up a class's factory and
 * delegates to it.
 */
#include "system/class_table.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orbiscape {
namespace {

// Changed by every CFactory's LockServer and read by ServerLockCount; an unlock at zero leaves it
// at zero.
std::atomic<std::int32_t> g_server_locks{0};

struct Registration {
  std::uint32_t cookie;
  GUID class_id;
  Ref<IClassFactory> factory;
};

std::mutex g_mutex;
std::vector<Registration> g_registrations;
// Starts at 1 so that a cookie of 0 can mean not registered, as ClassEntry uses it.
std::uint32_t g_next_cookie = 1;

class CFactory final : public ComObject<IClassFactory> {
 public:
  explicit CFactory(const ClassEntry* entry) : entry_(entry) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Aggregation is accepted only when the outer object asks for IUnknown itself.
    if (outer != nullptr && !(iid == IUnknown::kIid)) return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    if (HRESULT hr = entry_->create(outer, &object); hr != S_OK) return hr;
    // Under the usual COM counting the query adds its own reference and the release drops the
    // creation one, so after a failed query the caller holds nothing.
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }

  HRESULT LockServer(bool lock) override {
    if (lock)
      ++g_server_locks;
    else if (std::int32_t n = g_server_locks.load(); n > 0)
      g_server_locks.compare_exchange_strong(n, n - 1);
    return S_OK;
  }

 private:
  const ClassEntry* const entry_;
};

}  // namespace

HRESULT RegisterClassObject(const GUID& class_id, IClassFactory* factory, std::uint32_t* cookie) {
  if (factory == nullptr || cookie == nullptr) return E_INVALIDARG;
  std::lock_guard lock(g_mutex);
  for (const Registration& r : g_registrations)
    if (r.class_id == class_id) return E_FAIL;  // one class object per class
  *cookie = g_next_cookie++;
  g_registrations.push_back({*cookie, class_id, Ref<IClassFactory>::Share(factory)});
  return S_OK;
}

HRESULT RevokeClassObject(std::uint32_t cookie) {
  // Declared before the lock, so the registry's factory reference is dropped only after g_mutex is
  // unlocked.
  Ref<IClassFactory> released;
  std::lock_guard lock(g_mutex);
  for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
    if (it->cookie == cookie) {
      released = std::move(it->factory);
      g_registrations.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT CreateInstance(const GUID& class_id, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The factory is copied out under the lock and used after it, so creation never runs while
  // g_mutex is held.
  Ref<IClassFactory> factory;
  {
    std::lock_guard lock(g_mutex);
    for (const Registration& r : g_registrations)
      if (r.class_id == class_id) factory = r.factory;
  }
  if (!factory) return E_FAIL;
  return factory->CreateInstance(outer, iid, out);
}

std::int32_t ServerLockCount() { return g_server_locks.load(); }

HRESULT StartFactories(std::span<ClassEntry> table) {
  HRESULT result = S_OK;
  for (ClassEntry& entry : table) {
    auto* factory = new (std::nothrow) CFactory(&entry);
    if (factory == nullptr) {
      result = E_OUTOFMEMORY;
      break;
    }
    std::uint32_t cookie = 0;
    if (HRESULT hr = RegisterClassObject(entry.class_id, factory, &cookie); hr != S_OK) {
      factory->Release();
      result = hr;
      break;
    }
    // The table keeps the reference from new; StopFactories releases it after revoking the
    // registry's.
    entry.factory = factory;
    entry.cookie = cookie;
  }
  // Entries not reached still have cookie 0 and a null factory, so StopFactories passes over them.
  if (result != S_OK) StopFactories(table);
  return result;
}

void StopFactories(std::span<ClassEntry> table) {
  for (ClassEntry& entry : table) {
    if (entry.cookie != 0) RevokeClassObject(entry.cookie);
    entry.cookie = 0;
    if (entry.factory) entry.factory->Release();
    entry.factory = nullptr;
  }
}

}  // namespace orbiscape

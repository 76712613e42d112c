/*
 * Implements ICallback as a mutex-guarded vector of handler entries, each with a registration
 * number handed out in rising order from 1; Invoke runs a snapshot so handlers can change the list
 * while being called.
 */
#include "toolbox/callback.h"

#include <mutex>
#include <new>

namespace orbiscape {
namespace {

class CCallback final : public ComObject<ICallback> {
 public:
  HRESULT Register(CallbackFunction function, void* context,
                   CallbackRegistration* registration) override {
    if (function == nullptr || registration == nullptr) return kErrParam;
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and only grow, so 0 is never handed out and a removed number is not
    // handed out again.
    Entry e{next_++, function, context};
    entries_.push_back(e);
    *registration = e.registration;
    return S_OK;
  }

  HRESULT Unregister(CallbackRegistration registration) override {
    std::lock_guard lock(mutex_);
    // Removes the first entry with that number; an unknown or already removed number gives
    // kErrParam.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->registration == registration) {
        entries_.erase(it);
        return S_OK;
      }
    }
    return kErrParam;
  }

  HRESULT Invoke(std::intptr_t argument, std::vector<std::int32_t>* results) override {
    std::vector<Entry> copy;
    {
      std::lock_guard lock(mutex_);
      // Handlers run on this snapshot outside the lock, so one may register or unregister; such a
      // change applies from the next Invoke, and a handler removed during this one still runs.
      copy = entries_;
    }
    for (const Entry& e : copy) {
      std::int32_t r = e.function(this, e.context, argument);
      if (results) results->push_back(r);
    }
    return S_OK;
  }

  std::size_t Count() override {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    CallbackRegistration registration;
    CallbackFunction function;
    void* context;
  };
  std::recursive_mutex mutex_;
  std::vector<Entry> entries_;
  CallbackRegistration next_ = 1;
};

}  // namespace

HRESULT CreateCallback(ICallback** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  auto* object = new (std::nothrow) CCallback;
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = object;
  return S_OK;
}

}  // namespace orbiscape

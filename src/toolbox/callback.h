// ICallback: a thread-safe list of handlers, each a function with a context value.
#pragma once

#include <cstdint>
#include <vector>

#include "toolbox/unknown.h"

namespace orbiscape {

class ICallback;

// A handler gets the callback object, its own context and the argument of the invocation.
using CallbackFunction = std::int32_t (*)(ICallback* callback, void* context, std::intptr_t argument);

// Identifies one registration for removal; 0 is never handed out.
using CallbackRegistration = std::uintptr_t;

class ICallback : public IUnknown {
 public:
  static constexpr GUID kIid{0x5D0E3B7A, 0x41C2, 0x4E57, {0x9A, 0x61, 0x2F, 0x0B, 0x8C, 0x73, 0xD4, 0x15}};

  // Adds a handler; -50 for a null function or out-pointer.
  virtual HRESULT Register(CallbackFunction function, void* context,
                           CallbackRegistration* registration) = 0;
  // Removes a registration; -50 when it is not registered.
  virtual HRESULT Unregister(CallbackRegistration registration) = 0;
  // Copies the list under the lock, then calls every handler outside it in registration
  // order; their results are appended to `results` when it is not null.
  virtual HRESULT Invoke(std::intptr_t argument, std::vector<std::int32_t>* results) = 0;
  virtual std::size_t Count() = 0;
};

HRESULT CreateCallback(ICallback** out);

}  // namespace orbiscape

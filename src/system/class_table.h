// The program's classes and their class objects, registered in-process: the class table,
// StartFactories/StopFactories (register in table order, undo everything on a failure) and
// creation by class id.
#pragma once

#include <cstdint>
#include <span>

#include "toolbox/unknown.h"

namespace orbiscape {

class IClassFactory : public IUnknown {
 public:
  static constexpr GUID kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // With an outer object and `iid` other than IUnknown: CLASS_E_NOAGGREGATION. Otherwise
  // the entry's creation, then the object asked for `iid`.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  // Counts server locks; the count has no other effect.
  virtual HRESULT LockServer(bool lock) = 0;
};

// Makes a new object (or hands out a shared one) with one reference; refuses an outer
// object with CLASS_E_NOAGGREGATION.
using ClassCreateFunction = HRESULT (*)(IUnknown* outer, IUnknown** out);

struct ClassEntry {
  GUID class_id;
  ClassCreateFunction create;
  const char* description;
  const char* program_id;
  const char* independent_program_id;
  IClassFactory* factory = nullptr;  // set while registered
  std::uint32_t cookie = 0;          // 0 when not registered
};

// Registers a class object for every entry in order; at the first failure revokes those made
// so far and answers it (E_OUTOFMEMORY, or the registration's failure).
HRESULT StartFactories(std::span<ClassEntry> table);
// Revokes every registration and releases the class objects.
void StopFactories(std::span<ClassEntry> table);

// The process's registry of class objects.
HRESULT RegisterClassObject(const GUID& class_id, IClassFactory* factory, std::uint32_t* cookie);
HRESULT RevokeClassObject(std::uint32_t cookie);
// A new object of a registered class, asked for `iid`; E_FAIL when the class is not
// registered.
HRESULT CreateInstance(const GUID& class_id, IUnknown* outer, REFIID iid, void** out);
// The server lock count of all class objects.
std::int32_t ServerLockCount();

}  // namespace orbiscape

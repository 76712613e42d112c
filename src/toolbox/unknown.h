// The component model: interface ids, the IUnknown-style base, a reference-counted
// implementation helper and the Ref<T> smart pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "toolbox/result.h"

namespace orbiscape {

struct GUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.data4[i] != b.data4[i]) return false;
    return true;
  }
};
using REFIID = const GUID&;

// Every interface derives from IUnknown and names its id as `static constexpr GUID kIid`.
class IUnknown {
 public:
  static constexpr GUID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // Hands out the interface `iid` with an added reference: E_INVALIDARG for a null `out`,
  // E_NOINTERFACE (and *out null) when the object does not have it.
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Implements the three IUnknown operations for a class made of the listed interfaces.
// The object starts with one reference, owned by whoever called `new`.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IUnknown::kIid) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)(Match<Interfaces>(iid, out) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::uint32_t Release() override {
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

 private:
  template <class F, class...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Interfaces...>::type;

  template <class I>
  bool Match(REFIID iid, void** out) {
    if (!(iid == I::kIid)) return false;
    *out = static_cast<I*>(this);
    return true;
  }

  std::atomic<std::uint32_t> refs_{1};
};

// Holds one reference to an interface; copying adds one, destruction releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller already owns (e.g. from `new` or a factory).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters of factories: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &p_;
  }
  // Gives the reference away without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

  // QueryInterface into another smart pointer.
  template <class U>
  HRESULT As(Ref<U>* out) const {
    if (out == nullptr || p_ == nullptr) return E_INVALIDARG;
    void* raw = nullptr;
    HRESULT hr = p_->QueryInterface(U::kIid, &raw);
    *out = Ref<U>::Adopt(static_cast<U*>(raw));
    return hr;
  }

 private:
  T* p_ = nullptr;
};

// Hands a reference out through a factory's out-pointer.
template <class T, class U>
HRESULT HandOut(Ref<U> object, T** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = object.Detach();
  return S_OK;
}

}  // namespace orbiscape

/*
 * Tests the component model. ComObject supplies QueryInterface and reference counting for the
 * interfaces it lists, and Ref holds an interface pointer and releases it on Reset, on destruction
 * or when Put is called. Square implements IShape and IColour and counts its live instances in the
 * int it is given, so a test can see exactly when the last Release destroys it. ISound is an
 * interface that Square does not list.
 */
#include "toolbox/unknown.h"

#include <gtest/gtest.h>

namespace orbiscape {
namespace {

class IShape : public IUnknown {
 public:
  static constexpr GUID kIid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual int Corners() = 0;
};

class IColour : public IUnknown {
 public:
  // This differs from IShape's id only in the last byte, so telling the two apart depends on
  // comparing the whole GUID.
  static constexpr GUID kIid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
  virtual int Red() = 0;
};

class ISound : public IUnknown {
 public:
  static constexpr GUID kIid{0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
};

class Square final : public ComObject<IShape, IColour> {
 public:
  // Raises the counter on construction and lowers it in the destructor, so alive is the number of
  // live Squares.
  explicit Square(int* alive) : alive_(alive) { ++*alive_; }
  ~Square() override { --*alive_; }
  int Corners() override { return 4; }
  int Red() override { return 255; }

 private:
  int* alive_;
};

TEST(ComponentModel, QueryInterfaceHandsOutKnownInterfacesOnly) {
  int alive = 0;
  // Adopt takes over the reference that new created without adding one, as the count of 0 after
  // the scope ends in the next test shows.
  Ref<IShape> shape = Ref<IShape>::Adopt(new Square(&alive));

  // A null out pointer is refused with E_INVALIDARG.
  EXPECT_EQ(shape->QueryInterface(IColour::kIid, nullptr), E_INVALIDARG);

  // raw starts out non-null so the test can see that a failed query sets it to null.
  void* raw = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(shape->QueryInterface(ISound::kIid, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);

  Ref<IColour> colour;
  ASSERT_EQ(shape.As(&colour), S_OK);
  EXPECT_EQ(colour->Red(), 255);

  // IUnknown identity: both interfaces give the same IUnknown pointer.
  void* u1 = nullptr;
  void* u2 = nullptr;
  ASSERT_EQ(shape->QueryInterface(IUnknown::kIid, &u1), S_OK);
  ASSERT_EQ(colour->QueryInterface(IUnknown::kIid, &u2), S_OK);
  EXPECT_EQ(u1, u2);
  // Each successful QueryInterface added a reference, so both of them are released by hand.
  static_cast<IUnknown*>(u1)->Release();
  static_cast<IUnknown*>(u2)->Release();
}

TEST(ComponentModel, RefReleasesTheLastReferenceExactlyOnce) {
  int alive = 0;
  {
    Ref<IShape> a = Ref<IShape>::Adopt(new Square(&alive));
    Ref<IShape> b = a;                      // +1
    Ref<IShape> c = std::move(b);           // moved, no change
    Ref<IColour> d;
    ASSERT_EQ(c.As(&d), S_OK);              // +1
    EXPECT_FALSE(b);
    EXPECT_EQ(alive, 1);
    a.Reset();
    c.Reset();
    EXPECT_EQ(alive, 1);  // d still holds it
    // a and c are gone, so d holds the only reference: AddRef gives 2 and Release brings it back
    // to 1.
    EXPECT_EQ(d->AddRef(), 2u);
    EXPECT_EQ(d->Release(), 1u);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ComponentModel, PutReleasesWhatWasHeldBeforeAnOutParameterIsFilled) {
  int alive = 0;
  Ref<IShape> slot = Ref<IShape>::Adopt(new Square(&alive));
  // Put releases the Square it held straight away, so alive drops to 0 before anything is written
  // through out.
  IShape** out = slot.Put();
  EXPECT_EQ(alive, 0);
  *out = new Square(&alive);
  // The Square written through out is now owned by slot with no extra reference, so Reset destroys
  // it and alive returns to 0.
  EXPECT_EQ(slot->Corners(), 4);
  slot.Reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace orbiscape

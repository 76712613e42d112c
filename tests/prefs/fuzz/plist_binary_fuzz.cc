// Binary property lists: whatever the bytes, reading never crashes, and what reads back
// writes out to the same bytes it was read from.
#include <cstdlib>
#include <vector>

#include "prefs/plist.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orbiscape::LibraryStart("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbiscape;
  std::size_t consumed = 0;
  CFHolder<CFBase> object(DeserializeBytes({data, size}, &consumed));
  if (!object) return 0;
  std::vector<std::uint8_t> out;
  if (!SerializeToBytes(object.get(), out)) std::abort();
  CFHolder<CFBase> again(DeserializeBytes(out));
  std::vector<std::uint8_t> out2;
  if (!again || !SerializeToBytes(again.get(), out2) || out2 != out) std::abort();
  return 0;
}

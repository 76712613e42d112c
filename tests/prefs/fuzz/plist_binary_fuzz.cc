// Binary property lists: whatever the bytes, reading never crashes; what reads back writes
// out to at most as many bytes (repeated dictionary keys collapse) and that output reads
// back and writes out to as many bytes again (non-string keys have no fixed order, so the
// bytes themselves may differ).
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
  if (!SerializeToBytes(object.get(), out) || out.size() > consumed) std::abort();
  CFHolder<CFBase> again(DeserializeBytes(out));
  std::vector<std::uint8_t> out2;
  if (!again || !SerializeToBytes(again.get(), out2) || out2.size() != out.size()) std::abort();
  return 0;
}

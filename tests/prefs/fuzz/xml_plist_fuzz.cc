// XML property lists: any document parses or fails without crashing or leaking.
#include "prefs/xml_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orbiscape::LibraryStart("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbiscape;
  static IXMLPrefParser* parser = [] {
    IXMLPrefParser* p = nullptr;
    CreateXMLPrefParser(&p);
    return p;
  }();
  CFDictionaryRef root = nullptr;
  parser->ParseBuffer(data, size, &root);
  if (root) {
    std::vector<std::uint8_t> out;
    SerializeToBytes(root, out);
    Release(root);
  }
  return 0;
}

// The processor probe behind the choice of the renderer's class.
#pragma once

#include <string>

namespace orbiscape {

struct ProcessorInfo {
  std::string vendor;    // CPUID leaf 0, e.g. "GenuineIntel"
  std::string features;  // "AVX SSE3 SSE2 SSE" as found, separated by single blanks
  const char* renderer_class;  // "CMapRendererSSE2", "CMapRendererSSE" or "CMapRenderer"
};

// Reads the vendor string and the feature flags. AVX counts only on Intel processors.
ProcessorInfo ProbeProcessor();

// The features named by CPUID leaf 1's ECX and EDX for `vendor`, and the class they select.
ProcessorInfo DescribeProcessor(const std::string& vendor, unsigned ecx, unsigned edx);

// The vector code paths this processor can run, found once: AVX2 with FMA, and that with
// AVX-512F. Always false off x86-64.
bool HasAvx2Fma();
bool HasAvx512F();

}  // namespace orbiscape

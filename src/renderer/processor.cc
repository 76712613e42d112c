/*
 * Reads the x86 CPUID vendor string and leaf-1 feature bits and turns them into a feature list and
 * a renderer class name. ProbeProcessor only gathers the registers; DescribeProcessor does all the
 * decoding. The AVX2/FMA and AVX-512F checks are separate and cached.
 */
#include "renderer/processor.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace orbiscape {

ProcessorInfo DescribeProcessor(const std::string& vendor, unsigned ecx, unsigned edx) {
  ProcessorInfo info{vendor, "", "CMapRenderer"};
  auto add = [&](const char* name) {
    if (!info.features.empty()) info.features += ' ';
    info.features += name;
  };
  // AVX (ECX bit 28) is listed only when the vendor contains "Intel".
  if (vendor.find("Intel") != std::string::npos && (ecx & (1u << 28))) add("AVX");
  if (ecx & 1u) add("SSE3");
  if (edx & (1u << 26)) add("SSE2");
  if (edx & (1u << 25)) add("SSE");
  // SSE2 is checked first: EDX with bits 25 and 26 set gives "SSE2 SSE" and CMapRendererSSE2. With
  // neither bit set, the class stays CMapRenderer.
  if (edx & (1u << 26))
    info.renderer_class = "CMapRendererSSE2";
  else if (edx & (1u << 25))
    info.renderer_class = "CMapRendererSSE";
  return info;
}

ProcessorInfo ProbeProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The buffer has 13 zeroed bytes so the 12 vendor bytes end in a NUL. If leaf 0 fails, the
  // vendor stays empty.
  char vendor[13] = {};
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // CPUID leaf 0 stores the vendor text in the order EBX, EDX, ECX.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
  }
  // These stay 0 if leaf 1 is unavailable, which yields no features.
  unsigned ecx = 0, edx = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    ecx = c;
    edx = d;
  }
  return DescribeProcessor(vendor, ecx, edx);
#else
  return DescribeProcessor("", 0, 0);
#endif
}

bool HasAvx2Fma() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

bool HasAvx512F() {
#if defined(__x86_64__)
  // AVX-512F counts only when AVX2 and FMA are present too.
  static const bool available = HasAvx2Fma() && __builtin_cpu_supports("avx512f");
  return available;
#else
  return false;
#endif
}

}  // namespace orbiscape

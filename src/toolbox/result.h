// Result codes: 0 is success; HRESULT failures at interface boundaries, positive system
// error codes (errno on Linux), and the system's own small negative codes.
#pragma once

#include <cstdint>

namespace orbiscape {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

// HRESULT failures, with their Windows values.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// The system's own codes shared by several components.
inline constexpr HRESULT kErrParam = -50;          // missing or unusable argument
inline constexpr HRESULT kErrNoMemory = -108;      // memory exhausted (also an invalid JPEG)
inline constexpr HRESULT kErrCancelled = -128;     // cancelled or told to stop; never a failure
inline constexpr HRESULT kErrNothing = -900;       // nothing to work on
inline constexpr HRESULT kErrUnsupported = -2114;  // unsupported pixel depth, source or format
inline constexpr HRESULT kErrGraphics = -2519;     // another graphics failure

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// A failure that is not a cancellation.
constexpr bool IsFailure(HRESULT hr) { return hr != 0 && hr != kErrCancelled; }

// A system error number (errno) as a result code: the number itself, positive. Note that
// EPERM is 1, the value of S_FALSE: a result is never a control signal between threads.
constexpr HRESULT SystemError(int error) { return error > 0 ? error : E_FAIL; }

}  // namespace orbiscape

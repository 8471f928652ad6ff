// Basic types, assertions and the non-fatal ensure of the platform layer.
// Thread safety: check/ensure may be used from any thread.
#pragma once

// Heavy standard and fmt headers come first: the check/ensure macros below would clash with their identifiers.
// In a source file, include third-party headers before any platform header for the same reason.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>
#include <fmt/format.h>
#include <fmt/printf.h>

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using TCHAR = char;
using ANSICHAR = char;
using UTF8CHAR = char;
using SIZE_T = std::size_t;
using UPTRINT = std::uintptr_t;
using PTRINT = std::intptr_t;

#define TEXT(x) x
#define UTF8TEXT(x) x

inline constexpr int32 INDEX_NONE = -1;

enum EForceInit
{
	ForceInit,
	ForceInitToZero
};

namespace JixAssert
{
[[noreturn]] void CheckFailed(const char* Expr, const char* File, int Line, const char* Message);
// Returns false after reporting; reports each site once per generation.
bool EnsureFailed(const char* Expr, const char* File, int Line, const char* Message, uint32* SiteGeneration);
} // namespace JixAssert

// Non-fatal ensure bookkeeping, visible to tests.
struct FEnsure
{
	// Lets every ensure site report again (each site reports once until then).
	static void ResetForTests();
	static int32 GetFailureCount();
	// Text of the last reported ensure ("Ensure condition failed: <expr> ...").
	static const char* GetLastFailureText();
};

#define check(expr)                                                                                                    \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(expr)) [[unlikely]]                                                                                      \
			::JixAssert::CheckFailed(#expr, __FILE__, __LINE__, "");                                                   \
	} while (0)
#define checkf(expr, ...)                                                                                              \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(expr)) [[unlikely]]                                                                                      \
			::JixAssert::CheckFailed(#expr, __FILE__, __LINE__, *FString::Printf(__VA_ARGS__));                        \
	} while (0)
#define verify(expr) check(expr)
#define checkNoEntry() ::JixAssert::CheckFailed("Enclosing block should never be called", __FILE__, __LINE__, "")

#define ensure(expr)                                                                                                   \
	((expr) ? true : [](const char* File, int Line) {                                                                  \
		static uint32 SiteGeneration = 0;                                                                              \
		return ::JixAssert::EnsureFailed(#expr, File, Line, "", &SiteGeneration);                                      \
	}(__FILE__, __LINE__))
#define ensureMsgf(expr, ...)                                                                                          \
	((expr) ? true : [&](const char* File, int Line) {                                                                 \
		static uint32 SiteGeneration = 0;                                                                              \
		return ::JixAssert::EnsureFailed(#expr, File, Line, *FString::Printf(__VA_ARGS__), &SiteGeneration);           \
	}(__FILE__, __LINE__))
#define ensureAlways(expr) ensure(expr)
#define ensureAlwaysMsgf(expr, ...) ensureMsgf(expr, __VA_ARGS__)

#define UNUSED_JIX(x) (void)(x)

template <typename T> constexpr std::remove_reference_t<T>&& MoveTemp(T&& Obj) noexcept
{
	return std::move(Obj);
}
template <typename T> constexpr T CopyTemp(const T& Obj)
{
	return Obj;
}
template <typename T> constexpr T&& Forward(std::remove_reference_t<T>& Obj) noexcept
{
	return std::forward<T>(Obj);
}
template <typename T> inline void Swap(T& A, T& B)
{
	std::swap(A, B);
}
template <typename T, size_t N> constexpr size_t UE_ARRAY_COUNT_IMPL(const T (&)[N])
{
	return N;
}
#define UE_ARRAY_COUNT(Array) (::UE_ARRAY_COUNT_IMPL(Array))
#define ARRAY_COUNT(Array) UE_ARRAY_COUNT(Array)

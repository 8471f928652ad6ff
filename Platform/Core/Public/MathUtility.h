// FMath: the numeric helpers and the random functions of the platform layer.
// Every random value (FMath::Rand/FRand/RandRange, FGuid::NewGuid, retry jitter) comes from the one process-wide
// FRandomSource; a test seeds it to make a run repeatable. The source is thread-safe.
#pragma once

#include "CoreTypes.h"

#include <cmath>
#include <limits>
#include <type_traits>

// The process-wide random source (a locked 64-bit Mersenne twister, seeded from the OS until Seed is called).
struct FRandomSource
{
	static void Seed(uint64 InSeed);
	// Uniform over all 64-bit values.
	static uint64 NextUInt64();
	static uint32 NextUInt32() { return uint32(NextUInt64() >> 32); }
	// Uniform in [0, 1).
	static double NextDouble() { return double(NextUInt64() >> 11) * (1.0 / 9007199254740992.0); }
};

struct FMath
{
	template <typename T> static constexpr T Min(const T A, const T B) { return B < A ? B : A; }
	template <typename T> static constexpr T Max(const T A, const T B) { return A < B ? B : A; }
	template <typename T> static constexpr T Min3(const T A, const T B, const T C) { return Min(Min(A, B), C); }
	template <typename T> static constexpr T Max3(const T A, const T B, const T C) { return Max(Max(A, B), C); }
	template <typename T> static constexpr T Clamp(const T X, const T Lo, const T Hi)
	{
		return X < Lo ? Lo : (Hi < X ? Hi : X);
	}
	template <typename T> static constexpr T Abs(const T A) { return A < T(0) ? -A : A; }
	template <typename T> static constexpr T Sign(const T A) { return A > T(0) ? T(1) : (A < T(0) ? T(-1) : T(0)); }
	template <typename T> static constexpr T Square(const T A) { return A * A; }
	template <typename T> static constexpr bool IsPowerOfTwo(T Value)
	{
		return Value > 0 && (Value & (Value - 1)) == 0;
	}
	template <typename T> static constexpr T DivideAndRoundUp(T Dividend, T Divisor)
	{
		return (Dividend + Divisor - 1) / Divisor;
	}
	template <typename T> static constexpr T DivideAndRoundDown(T Dividend, T Divisor) { return Dividend / Divisor; }
	template <typename T, typename U> static T Lerp(const T& A, const T& B, const U& Alpha)
	{
		return T(A + Alpha * (B - A));
	}

	static int32 TruncToInt(double F) { return int32(F); }
	static float TruncToFloat(float F) { return std::trunc(F); }
	static int32 FloorToInt(double F) { return int32(std::floor(F)); }
	static int64 FloorToInt64(double F) { return int64(std::floor(F)); }
	static float FloorToFloat(float F) { return std::floor(F); }
	static double FloorToDouble(double F) { return std::floor(F); }
	static int32 CeilToInt(double F) { return int32(std::ceil(F)); }
	static int64 CeilToInt64(double F) { return int64(std::ceil(F)); }
	static float CeilToFloat(float F) { return std::ceil(F); }
	static double CeilToDouble(double F) { return std::ceil(F); }
	// Halves round up (towards positive infinity), as the engine's RoundToInt.
	static int32 RoundToInt(double F) { return FloorToInt(F + 0.5); }
	static int64 RoundToInt64(double F) { return FloorToInt64(F + 0.5); }
	static float RoundToFloat(float F) { return std::floor(F + 0.5f); }
	static double RoundToDouble(double F) { return std::floor(F + 0.5); }
	static float Fractional(float F) { return F - TruncToFloat(F); }

	static float Sqrt(float F) { return std::sqrt(F); }
	static double Sqrt(double F) { return std::sqrt(F); }
	static float Pow(float A, float B) { return std::pow(A, B); }
	static double Pow(double A, double B) { return std::pow(A, B); }
	static float Exp(float F) { return std::exp(F); }
	static double Exp(double F) { return std::exp(F); }
	static float Loge(float F) { return std::log(F); }
	static double Loge(double F) { return std::log(F); }
	static float Fmod(float X, float Y) { return Y == 0.f ? 0.f : std::fmod(X, Y); }
	static double Fmod(double X, double Y) { return Y == 0.0 ? 0.0 : std::fmod(X, Y); }
	static bool IsNaN(double F) { return std::isnan(F); }
	static bool IsFinite(double F) { return std::isfinite(F); }

	static bool IsNearlyZero(double Value, double Tolerance = 1.e-8) { return Abs(Value) <= Tolerance; }
	static bool IsNearlyZero(float Value, float Tolerance = 1.e-8f) { return Abs(Value) <= Tolerance; }
	static bool IsNearlyEqual(double A, double B, double Tolerance = 1.e-8) { return Abs(A - B) <= Tolerance; }
	static bool IsNearlyEqual(float A, float B, float Tolerance = 1.e-8f) { return Abs(A - B) <= Tolerance; }

	// Random values, all from FRandomSource.
	static constexpr int32 RandMax = 0x7fffffff;
	// Uniform in [0, RandMax].
	static int32 Rand() { return int32(FRandomSource::NextUInt32() >> 1); }
	// Uniform in [0, A), 0 when A <= 0.
	static int32 RandHelper(int32 A);
	static int64 RandHelper64(int64 A);
	// Uniform in [Min, Max], both inclusive.
	static int32 RandRange(int32 Min, int32 Max);
	static int64 RandRange(int64 Min, int64 Max);
	// Uniform in [0, 1).
	static float FRand() { return float(FRandomSource::NextDouble() * 0.99999994); }
	// Uniform in [InMin, InMax).
	static float FRandRange(float InMin, float InMax) { return InMin + (InMax - InMin) * FRand(); }
	static double FRandRange(double InMin, double InMax)
	{
		return InMin + (InMax - InMin) * FRandomSource::NextDouble();
	}
	static bool RandBool() { return (FRandomSource::NextUInt64() >> 63) != 0; }
	// Seeds the shared source.
	static void RandInit(int32 Seed) { FRandomSource::Seed(uint64(uint32(Seed))); }
	static void SRandInit(int32 Seed) { FRandomSource::Seed(uint64(uint32(Seed))); }
	static float SRand() { return FRand(); }
};

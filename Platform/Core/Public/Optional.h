// TOptional and TFunction: the engine's names over std::optional and std::function.
#pragma once

#include "CoreTypes.h"

#include <functional>
#include <optional>
#include <utility>

// Wraps std::optional so that reading through GetValue, * or -> runs a check first, while Get and
// GetPtrOrNull accept an empty optional.
struct FNullOpt
{
	// The unused int leaves no default constructor, so a bare {} cannot turn into an FNullOpt.
	explicit constexpr FNullOpt(int) {}
};
inline constexpr FNullOpt NullOpt{0};

template <typename T> class TOptional
{
public:
	TOptional() = default;
	TOptional(FNullOpt) {}
	TOptional(const T& V) : Value(V) {}
	TOptional(T&& V) : Value(std::move(V)) {}

	bool IsSet() const { return Value.has_value(); }
	explicit operator bool() const { return Value.has_value(); }
	T& GetValue()
	{
		check(Value.has_value());
		return *Value;
	}
	const T& GetValue() const
	{
		check(Value.has_value());
		return *Value;
	}
	// Returns a reference, so when empty and given a temporary Default, copy the result within the
	// same expression.
	const T& Get(const T& Default) const { return Value ? *Value : Default; }
	T* GetPtrOrNull() { return Value ? &*Value : nullptr; }
	const T* GetPtrOrNull() const { return Value ? &*Value : nullptr; }
	// Destroys any held value before building the new one in place, so arguments must not refer to
	// the old value.
	template <typename... Args> T& Emplace(Args&&... A) { return Value.emplace(std::forward<Args>(A)...); }
	void Reset() { Value.reset(); }
	T* operator->() { return &GetValue(); }
	const T* operator->() const { return &GetValue(); }
	T& operator*() { return GetValue(); }
	const T& operator*() const { return GetValue(); }
	TOptional& operator=(const T& V)
	{
		Value = V;
		return *this;
	}
	TOptional& operator=(T&& V)
	{
		Value = std::move(V);
		return *this;
	}
	// Two empty optionals are equal; an empty one never equals a set one.
	friend bool operator==(const TOptional& A, const TOptional& B) { return A.Value == B.Value; }
	friend bool operator!=(const TOptional& A, const TOptional& B) { return !(A == B); }

private:
	std::optional<T> Value;
};

template <typename Sig> using TFunction = std::function<Sig>;
template <typename Sig> using TUniqueFunction = std::function<Sig>;
// Also a std::function, so it holds its own copy of the callable.
template <typename Sig> using TFunctionRef = std::function<Sig>;

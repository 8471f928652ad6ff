// Shared, weak and unique ownership with the engine's names, over std::shared_ptr (always thread-safe counts).
// TSharedRef is never null. A TWeakPtr pins to a TSharedPtr that is null once the object is gone.
#pragma once

#include "CoreTypes.h"
#include "TypeHash.h"

#include <memory>
#include <type_traits>
#include <utility>

// Puts the engine's interface over the standard smart pointers; TSharedPtr and TSharedRef each
// hold one std::shared_ptr, TWeakPtr one std::weak_ptr. An object enters through MakeShared or
// MakeShareable as a TSharedRef, converts implicitly to TSharedPtr or TWeakPtr, and comes back
// through Pin and ToSharedRef. Conversions and casts hand the standard pointer on through GetStd
// or StealStd, so the owners keep sharing one control block and one count. ESPMode makes distinct
// types but changes neither storage nor counting, and the converting constructors take a source of
// any mode.
enum class ESPMode
{
	NotThreadSafe,
	ThreadSafe,
	// Same value as ThreadSafe, so a pointer declared with Fast is the very same type as one with
	// the default mode.
	Fast = ThreadSafe,
};

// The default Mode may be given only once in C++, so it stands on these declarations and the
// definitions below leave it out.
template <typename T, ESPMode Mode = ESPMode::ThreadSafe> class TSharedRef;
template <typename T, ESPMode Mode = ESPMode::ThreadSafe> class TSharedPtr;
template <typename T, ESPMode Mode = ESPMode::ThreadSafe> class TWeakPtr;

template <typename T, ESPMode Mode> class TSharedPtr
{
public:
	using ElementType = T;

	TSharedPtr() = default;
	TSharedPtr(std::nullptr_t) {}
	explicit TSharedPtr(std::shared_ptr<T> In) : P(std::move(In)) {}
	// Takes part in overload resolution only when U* converts to T*, so a function overloaded on
	// pointers to unrelated types stays unambiguous. Copies of the same T and Mode use the
	// implicit copy constructor instead.
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TSharedPtr(const TSharedPtr<U, M>& In) : P(In.GetStd())
	{
	}
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TSharedPtr(const TSharedRef<U, M>& In) : P(In.GetStd())
	{
	}
	// Converting moves skip the reference-count round trip.
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TSharedPtr(TSharedPtr<U, M>&& In) : P(std::move(In.StealStd()))
	{
	}
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TSharedPtr(TSharedRef<U, M>&& In) : P(std::move(In.StealStd()))
	{
	}

	bool IsValid() const { return P != nullptr; }
	explicit operator bool() const { return P != nullptr; }
	T* Get() const { return P.get(); }
	T* operator->() const
	{
		// A null pointer is caught here at the point of use; Get skips the check and may return
		// null.
		check(P);
		return P.get();
	}
	T& operator*() const
	{
		check(P);
		return *P;
	}
	void Reset() { P.reset(); }
	// Counts owners only, not weak pointers. A null pointer has a count of 0 and so is not unique.
	// If other threads hold copies, the answer can be outdated at once.
	bool IsUnique() const { return P.use_count() == 1; }
	int32 GetSharedReferenceCount() const { return int32(P.use_count()); }
	TSharedRef<T, Mode> ToSharedRef() const;
	const std::shared_ptr<T>& GetStd() const { return P; }
	// Public because TSharedPtr<U> and TSharedPtr<T> are unrelated classes without access to each
	// other's P. It moves nothing itself: the converting constructor applies std::move to the
	// result, which leaves this pointer null.
	std::shared_ptr<T>& StealStd() { return P; }

	template <typename U, ESPMode M> bool operator==(const TSharedPtr<U, M>& O) const { return P == O.GetStd(); }
	template <typename U, ESPMode M> bool operator==(const TSharedRef<U, M>& O) const { return P == O.GetStd(); }
	bool operator==(std::nullptr_t) const { return P == nullptr; }
	// Hashes the address, not the object, which agrees with operator== comparing addresses.
	friend uint32 GetTypeHash(const TSharedPtr& S) { return GetTypeHash(static_cast<const void*>(S.Get())); }

private:
	std::shared_ptr<T> P;
};

template <typename T, ESPMode Mode> class TSharedRef
{
public:
	using ElementType = T;

	// The non-null rule is enforced here, which is why the accessors below do not check again. The
	// test must be on P, since In has already been moved from.
	explicit TSharedRef(std::shared_ptr<T> In) : P(std::move(In)) { check(P); }
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TSharedRef(const TSharedRef<U, M>& In) : P(In.GetStd())
	{
	}

	T* operator->() const { return P.get(); }
	T& operator*() const { return *P; }
	// Returns a reference, unlike TSharedPtr::Get, which returns a raw pointer.
	T& Get() const { return *P; }
	bool IsValid() const { return true; }
	bool IsUnique() const { return P.use_count() == 1; }
	int32 GetSharedReferenceCount() const { return int32(P.use_count()); }
	TSharedPtr<T, Mode> ToSharedPtr() const { return TSharedPtr<T, Mode>(P); }
	const std::shared_ptr<T>& GetStd() const { return P; }
	// Only for converting moves into a TSharedPtr: the reference is unusable afterwards.
	std::shared_ptr<T>& StealStd() { return P; }

	template <typename U, ESPMode M> bool operator==(const TSharedRef<U, M>& O) const { return P == O.GetStd(); }
	template <typename U, ESPMode M> bool operator==(const TSharedPtr<U, M>& O) const { return P == O.GetStd(); }
	friend uint32 GetTypeHash(const TSharedRef& S) { return GetTypeHash(static_cast<const void*>(S.P.get())); }

private:
	std::shared_ptr<T> P;
};

template <typename T, ESPMode Mode> TSharedRef<T, Mode> TSharedPtr<T, Mode>::ToSharedRef() const
{
	// Null must be ruled out by the caller first. The returned reference is a further owner, so
	// the count rises by one and this pointer keeps its own share.
	check(P);
	return TSharedRef<T, Mode>(P);
}

template <typename T, ESPMode Mode> class TWeakPtr
{
public:
	TWeakPtr() = default;
	TWeakPtr(std::nullptr_t) {}
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TWeakPtr(const TSharedPtr<U, M>& In) : P(In.GetStd())
	{
	}
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TWeakPtr(const TSharedRef<U, M>& In) : P(In.GetStd())
	{
	}
	template <typename U, ESPMode M, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TWeakPtr(const TWeakPtr<U, M>& In) : P(In.GetStd())
	{
	}
	explicit TWeakPtr(std::weak_ptr<T> In) : P(std::move(In)) {}

	// Locking is atomic: the result either keeps the object alive or is null. Test the result
	// rather than calling IsValid first, because the last owner may let go between the two calls.
	TSharedPtr<T, Mode> Pin() const { return TSharedPtr<T, Mode>(P.lock()); }
	bool IsValid() const { return !P.expired(); }
	void Reset() { P.reset(); }
	// Compares addresses through a temporary owner. An expired pointer locks to null, so it then
	// matches only a null Other.
	bool HasSameObject(const void* Other) const { return P.lock().get() == Other; }
	const std::weak_ptr<T>& GetStd() const { return P; }
	template <typename U, ESPMode M> bool operator==(const TWeakPtr<U, M>& O) const
	{
		// Compares control blocks instead of addresses, so two weak pointers to one object stay
		// equal after it has died. Two empty pointers are equal as well.
		return !P.owner_before(O.GetStd()) && !O.GetStd().owner_before(P);
	}

private:
	std::weak_ptr<T> P;
};

// Lets an object hand out shared references to itself; it must already be owned by a shared pointer.
template <typename T, ESPMode Mode = ESPMode::ThreadSafe> class TSharedFromThis : public std::enable_shared_from_this<T>
{
public:
	// Throws std::bad_weak_ptr when no shared pointer owns the object, which includes calls from
	// its own constructor.
	TSharedRef<T, Mode> AsShared() { return TSharedRef<T, Mode>(this->shared_from_this()); }
	TSharedRef<const T, Mode> AsShared() const { return TSharedRef<const T, Mode>(this->shared_from_this()); }
	// Does not throw for an unowned object; the weak pointer is simply empty.
	TWeakPtr<T, Mode> AsWeak() { return TWeakPtr<T, Mode>(this->weak_from_this()); }
	bool DoesSharedInstanceExist() const { return !this->weak_from_this().expired(); }

protected:
	// Call as SharedThis(this) from a derived class. shared_from_this yields a pointer to T, the
	// class named in TSharedFromThis<T>, and the static cast brings it back to Other without a
	// run-time check.
	template <typename Other> static TSharedRef<Other, Mode> SharedThis(Other* This)
	{
		return TSharedRef<Other, Mode>(std::static_pointer_cast<Other>(This->shared_from_this()));
	}
	template <typename Other> static TSharedRef<const Other, Mode> SharedThis(const Other* This)
	{
		return TSharedRef<const Other, Mode>(std::static_pointer_cast<const Other>(This->shared_from_this()));
	}
};

template <typename T, ESPMode Mode = ESPMode::ThreadSafe, typename... Args> TSharedRef<T, Mode> MakeShared(Args&&... A)
{
	// Object and control block share one allocation, so a remaining weak pointer delays the
	// release of that memory, though the destructor runs with the last owner.
	return TSharedRef<T, Mode>(std::make_shared<T>(std::forward<Args>(A)...));
}
// Takes ownership of Ptr, which must come from new and must not have an owner yet: a second,
// separate count would delete it twice. A null Ptr fails the check in TSharedRef.
template <typename T> TSharedRef<T> MakeShareable(T* Ptr)
{
	return TSharedRef<T>(std::shared_ptr<T>(Ptr));
}
template <typename T, typename Deleter> TSharedRef<T> MakeShareable(T* Ptr, Deleter D)
{
	// The deleter lives in the control block and runs when the last owner goes, so it does not
	// show in the type of the reference.
	return TSharedRef<T>(std::shared_ptr<T>(Ptr, std::move(D)));
}

// The result shares ownership with In. The cast is unchecked, so the caller must know that the
// object really is a T; null stays null.
template <typename T, typename U, ESPMode M> TSharedPtr<T, M> StaticCastSharedPtr(const TSharedPtr<U, M>& In)
{
	return TSharedPtr<T, M>(std::static_pointer_cast<T>(In.GetStd()));
}
template <typename T, typename U, ESPMode M> TSharedRef<T, M> StaticCastSharedRef(const TSharedRef<U, M>& In)
{
	return TSharedRef<T, M>(std::static_pointer_cast<T>(In.GetStd()));
}
template <typename T, typename U, ESPMode M> TSharedPtr<T, M> ConstCastSharedPtr(const TSharedPtr<U, M>& In)
{
	return TSharedPtr<T, M>(std::const_pointer_cast<T>(In.GetStd()));
}
template <typename T, typename U, ESPMode M> TSharedRef<T, M> ConstCastSharedRef(const TSharedRef<U, M>& In)
{
	return TSharedRef<T, M>(std::const_pointer_cast<T>(In.GetStd()));
}
// Null when the object is not a T, which is why the result is a TSharedPtr that the caller has to
// test.
template <typename T, typename U, ESPMode M> TSharedPtr<T, M> DynamicCastSharedPtr(const TSharedPtr<U, M>& In)
{
	return TSharedPtr<T, M>(std::dynamic_pointer_cast<T>(In.GetStd()));
}

template <typename T> using TUniquePtr = std::unique_ptr<T>;
template <typename T, typename... Args> TUniquePtr<T> MakeUnique(Args&&... A)
{
	return std::make_unique<T>(std::forward<Args>(A)...);
}

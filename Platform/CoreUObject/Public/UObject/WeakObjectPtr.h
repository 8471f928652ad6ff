// TWeakObjectPtr: a reference to an object that reads null once the object is gone. Game thread only.
#pragma once

#include "UObject/Object.h"

// Refers to an object through a weak reference to its FObjectLife record rather than by bare
// address, so a dead object is never dereferenced. Get locks the record and reads the object from
// it; the tests, comparisons and dereferences all go through Get. The delegate maker below
// captures the same record and repeats the check when the delegate is called.
template <typename T> class TWeakObjectPtr
{
public:
	TWeakObjectPtr() = default;
	TWeakObjectPtr(std::nullptr_t) {}
	TWeakObjectPtr(const T* Object) { *this = Object; }
	template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
	TWeakObjectPtr(const TWeakObjectPtr<U>& Other) : Life(Other.GetLife())
	{
	}

	TWeakObjectPtr& operator=(const T* Object)
	{
		Life = Object ? std::weak_ptr<FObjectLife>(static_cast<const UObject*>(Object)->GetObjectLife())
		              : std::weak_ptr<FObjectLife>();
		return *this;
	}

	T* Get() const
	{
		std::shared_ptr<FObjectLife> L = Life.lock();
		// An object is gone in two ways: its record has expired, or the record is still held but
		// its Object is null.
		return L && L->Object ? static_cast<T*>(L->Object) : nullptr;
	}
	bool IsValid() const { return Get() != nullptr; }
	void Reset() { Life.reset(); }
	explicit operator bool() const { return IsValid(); }
	T* operator->() const
	{
		T* Object = Get();
		check(Object);
		return Object;
	}
	T& operator*() const { return *operator->(); }
	const std::weak_ptr<FObjectLife>& GetLife() const { return Life; }

	// Only the Get results are compared, so two references to different dead objects are equal,
	// and both equal null.
	friend bool operator==(const TWeakObjectPtr& A, const TWeakObjectPtr& B) { return A.Get() == B.Get(); }
	friend bool operator==(const TWeakObjectPtr& A, const T* B) { return A.Get() == B; }

private:
	std::weak_ptr<FObjectLife> Life;
};

// A delegate bound to an object's method: it does nothing once the object is gone.
template <typename DelegateType, typename UserClass, typename Method, typename... Vars>
DelegateType MakeUObjectDelegate(UserClass* Object, Method InMethod, Vars... Payload)
{
	check(Object);
	std::weak_ptr<FObjectLife> Life = static_cast<const UObject*>(Object)->GetObjectLife();
	return DelegateType::CreateWeakLambda(
	    static_cast<const UObject*>(Object)->GetObjectLife(),
	    [Life, Object, InMethod](auto&&... Args) -> typename DelegateType::RetValType
	    {
		    std::shared_ptr<FObjectLife> L = Life.lock();
		    // The captured raw Object may be used only past this check; otherwise the caller gets
		    // a default value, such as false for bool.
		    if (!L || !L->Object)
			    return typename DelegateType::RetValType();
		    return std::invoke(InMethod, Object, std::forward<decltype(Args)>(Args)...);
	    },
	    Payload...);
}

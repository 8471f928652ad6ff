// Single-cast and multicast delegates with the engine's binding forms.
// Game thread only. Payload arguments follow the call's own arguments. A weak binding (CreateSP, CreateWeakLambda)
// reports IsBound() false once its target is gone and is never called after that; while it runs, its target is
// pinned. A multicast broadcast runs over the handlers present when it starts: handlers added during it start with
// the next broadcast, removed ones (the running one included) stop at once. Execute on an unbound delegate fails a
// check; ExecuteIfBound is the safe form.
#pragma once

#include "CoreTypes.h"
#include "SharedPointer.h"
#include "TypeHash.h"

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Stores calls to functions, lambdas and member functions so they can be run later, singly or as a
// list. A TDelegate points to a heap binding that hides the callable's type, and it gets a fresh
// handle ID whenever a binding is made. A TMulticastDelegate keeps copies of delegates in a shared
// list and finds them again by that handle or by the bound object's address. While a broadcast
// walks the list, removal only marks entries; they are erased once no pass is running. The macros
// at the end name these types and generate the add, clear and trigger methods of the online
// interfaces.
class FDelegateHandle
{
public:
	enum EGenerateNewHandleType
	{
		GenerateNewHandle
	};

	FDelegateHandle() = default;
	// The tag argument keeps this apart from the default constructor, which leaves the ID at 0,
	// the invalid handle.
	explicit FDelegateHandle(EGenerateNewHandleType) : ID(NextId()) {}

	bool IsValid() const { return ID != 0; }
	void Reset() { ID = 0; }
	uint64 GetId() const { return ID; }
	friend bool operator==(const FDelegateHandle& A, const FDelegateHandle& B) { return A.ID == B.ID; }
	friend bool operator!=(const FDelegateHandle& A, const FDelegateHandle& B) { return A.ID != B.ID; }
	friend uint32 GetTypeHash(const FDelegateHandle& H) { return GetTypeHash(H.ID); }

private:
	// Increments before returning, so the first ID is 1 and 0 stays reserved for invalid. All
	// delegate signatures draw from this one counter, so handles from different delegate types do
	// not collide.
	static uint64 NextId()
	{
		static std::atomic<uint64> Counter{0};
		return ++Counter;
	}
	uint64 ID = 0;
};

namespace JixDelegateDetail
{
// Accepts `this` of a TSharedFromThis class, a TSharedRef or a TSharedPtr.
template <typename T> std::shared_ptr<T> ToShared(T* Obj)
{
	// shared_from_this may return a pointer to the base class that provides it; the cast restores
	// T while sharing the same ownership. The object must already be owned by a shared pointer, so
	// this cannot be used from its own constructor.
	return std::static_pointer_cast<T>(Obj->shared_from_this());
}
// Lets the raw-pointer form of CreateWeakLambda pass on the pointer it has already converted.
template <typename T> std::shared_ptr<T> ToShared(const std::shared_ptr<T>& Obj)
{
	return Obj;
}
template <typename T, ESPMode M> std::shared_ptr<T> ToShared(const TSharedRef<T, M>& Obj)
{
	return Obj.GetStd();
}
template <typename T, ESPMode M> std::shared_ptr<T> ToShared(const TSharedPtr<T, M>& Obj)
{
	return Obj.GetStd();
}
template <typename T, ESPMode M> std::shared_ptr<T> ToShared(const TWeakPtr<T, M>& Obj)
{
	// Gives null when the target is already gone. The delegate made from it then has an expired
	// weak reference and reports itself unbound from the start.
	return Obj.GetStd().lock();
}

template <typename T> const void* ObjectAddress(T* Obj)
{
	return static_cast<const void*>(Obj);
}
template <typename T, ESPMode M> const void* ObjectAddress(const TSharedRef<T, M>& Obj)
{
	return &Obj.Get();
}
template <typename T, ESPMode M> const void* ObjectAddress(const TSharedPtr<T, M>& Obj)
{
	return Obj.Get();
}
template <typename T, ESPMode M> const void* ObjectAddress(const TWeakPtr<T, M>& Obj)
{
	// The temporary pin ends with this statement, so the address is good for comparing identity,
	// not for reaching the object.
	return Obj.Pin().Get();
}
} // namespace JixDelegateDetail

// Left undefined on purpose of the specialisation below, which splits a function type into return
// type and arguments; any other type fails to compile.
template <typename Sig> class TDelegate;

template <typename R, typename... Args> class TDelegate<R(Args...)>
{
	// One allocation per binding: the callable lives in the binding itself. A weak binding pins its target once per
	// call, through the one weak reference the binding holds, and gives a default value once the target is gone.
	static constexpr bool bCanBeWeak = std::is_void_v<R> || std::is_default_constructible_v<R>;
	// The type-erased side of a binding: the delegate knows only this base, and the virtual Call
	// reaches the concrete callable in TBinding.
	struct FBinding
	{
		virtual ~FBinding() = default;
		virtual R Call(Args... A) = 0;
		// Typed as const void so that a target of any class fits; it still shares the target's own
		// reference count.
		std::weak_ptr<const void> Weak;
		// Needed besides Weak, because an empty weak reference also counts as expired. This flag
		// separates a binding that never had a tracked target from one whose target has died.
		bool bWeak = false;
		// Identity only, compared by IsBoundToObject and never used for the call. It is null for
		// static functions and plain lambdas.
		const void* Object = nullptr;
	};
	template <typename F> struct TBinding final : FBinding
	{
		// Forwards the callable into place, so a lambda that can only be moved works too; copying
		// a delegate copies a pointer, not the callable.
		template <typename U> explicit TBinding(U&& InFn) : Fn(std::forward<U>(InFn)) {}
		R Call(Args... A) override
		{
			// For a return type without a default value, such as a reference, R() below would not
			// compile, so the branch is left out. Nothing is lost: the weak Create functions
			// reject such types with a static_assert.
			if constexpr (bCanBeWeak)
			{
				if (this->bWeak)
				{
					// Locks once and holds the result through the call. Testing for expiry and
					// then calling would let the target be destroyed in between, or by the handler
					// itself while it is still running.
					const std::shared_ptr<const void> Pinned = this->Weak.lock();
					if (!Pinned)
						return R();
					return Fn(std::forward<Args>(A)...);
				}
			}
			return Fn(std::forward<Args>(A)...);
		}
		F Fn;
	};

public:
	using RetValType = R;
	using FuncType = R(Args...);

	TDelegate() = default;
	// Allows nullptr where a delegate is expected; assigning it leaves the delegate unbound with
	// an invalid handle.
	TDelegate(std::nullptr_t) {}

	// --- creation ---
	template <typename F, typename... Vars> static TDelegate CreateStatic(F* Func, Vars... Payload)
	{
		// No object is recorded, so in a multicast list this handler can be picked out by its
		// handle but not by an owner's address.
		return Make(Bind([Func](auto&&... A) -> R { return Func(std::forward<decltype(A)>(A)...); }, Payload...),
		            nullptr);
	}
	template <typename F, typename... Vars> static TDelegate CreateLambda(F&& Func, Vars... Payload)
	{
		// Whatever the lambda captures by pointer or reference is not tracked. The caller must
		// unbind before those objects die, or use CreateWeakLambda.
		return Make(Bind(std::forward<F>(Func), Payload...), nullptr);
	}
	// Keeps a plain pointer and does not notice when the object dies, so the owner has to unbind
	// first. The address is recorded, which lets a multicast list drop all of an object's handlers
	// through RemoveAll.
	template <typename UserClass, typename Method, typename... Vars>
	static TDelegate CreateRaw(UserClass* Obj, Method M, Vars... Payload)
	{
		return Make(Bind([Obj, M](auto&&... A) -> R { return std::invoke(M, Obj, std::forward<decltype(A)>(A)...); },
		                 Payload...),
		            Obj);
	}
	template <typename ObjType, typename Method, typename... Vars>
	static TDelegate CreateSP(const ObjType& Obj, Method M, Vars... Payload)
	{
		static_assert(bCanBeWeak, "a weak binding needs a default return value");
		auto Shared = JixDelegateDetail::ToShared(Obj);
		// The callable captures this raw pointer rather than Shared. Capturing Shared would make
		// the delegate an owner and keep the target alive for as long as the binding exists.
		auto* Raw = Shared.get();
		// Called only while the binding holds the target pinned.
		return Make(Bind([Raw, M](auto&&... A) -> R { return std::invoke(M, Raw, std::forward<decltype(A)>(A)...); },
		                 Payload...),
		            Raw, &Shared);
	}
	// Takes the object's own this pointer. The call goes through the std::shared_ptr overload and
	// from there to the general one above, which builds the binding.
	template <typename ObjType, typename Method, typename... Vars>
	static TDelegate CreateSP(ObjType* Obj, Method M, Vars... Payload)
	{
		return CreateSP(JixDelegateDetail::ToShared(Obj), M, Payload...);
	}
	template <typename T, typename Method, typename... Vars>
	static TDelegate CreateSP(const std::shared_ptr<T>& Obj, Method M, Vars... Payload)
	{
		// The wrap in TSharedRef selects the general overload; passing Obj on unchanged would pick
		// this same function again without end.
		return CreateSP(TSharedRef<T>(Obj), M, Payload...);
	}
	template <typename ObjType, typename Method, typename... Vars>
	static TDelegate CreateThreadSafeSP(const ObjType& Obj, Method M, Vars... Payload)
	{
		return CreateSP(Obj, M, Payload...);
	}
	// A lambda that runs only while the object (shared-from-this, shared or weak pointer) lives.
	template <typename ObjType, typename F, typename... Vars>
	static TDelegate CreateWeakLambda(const ObjType& Obj, F&& Func, Vars... Payload)
	{
		static_assert(bCanBeWeak, "a weak binding needs a default return value");
		auto Shared = JixDelegateDetail::ToShared(Obj);
		// The lambda may use a raw pointer to the object, since it runs only while the object is
		// pinned. Passing the address of Shared is what makes the binding weak.
		return Make(Bind(std::forward<F>(Func), Payload...), Shared.get(), &Shared);
	}
	template <typename ObjType, typename F, typename... Vars>
	static TDelegate CreateWeakLambda(ObjType* Obj, F&& Func, Vars... Payload)
	{
		return CreateWeakLambda(JixDelegateDetail::ToShared(Obj), std::forward<F>(Func), Payload...);
	}
	template <typename ObjType, typename F, typename... Vars>
	static TDelegate CreateSPLambda(const ObjType& Obj, F&& Func, Vars... Payload)
	{
		return CreateWeakLambda(Obj, std::forward<F>(Func), Payload...);
	}

	// --- binding in place ---
	template <typename... A> void BindStatic(A&&... In) { *this = CreateStatic(std::forward<A>(In)...); }
	// The Bind functions replace the whole delegate, so the old binding is released and GetHandle
	// returns a new ID. A handle saved earlier no longer matches this delegate.
	template <typename... A> void BindLambda(A&&... In) { *this = CreateLambda(std::forward<A>(In)...); }
	template <typename... A> void BindRaw(A&&... In) { *this = CreateRaw(std::forward<A>(In)...); }
	template <typename... A> void BindSP(A&&... In) { *this = CreateSP(std::forward<A>(In)...); }
	template <typename... A> void BindThreadSafeSP(A&&... In) { *this = CreateSP(std::forward<A>(In)...); }
	template <typename... A> void BindWeakLambda(A&&... In) { *this = CreateWeakLambda(std::forward<A>(In)...); }
	template <typename... A> void BindSPLambda(A&&... In) { *this = CreateWeakLambda(std::forward<A>(In)...); }

	// --- state ---
	bool IsBound() const { return Binding && (!Binding->bWeak || !Binding->Weak.expired()); }
	// Compares the recorded address without asking whether the target still lives. Passing null
	// matches bindings that recorded no object, such as static functions and plain lambdas.
	bool IsBoundToObject(const void* Obj) const { return Binding && Binding->Object == Obj; }
	// Drops only this delegate's share; copies, including those in multicast lists, stay bound.
	void Unbind()
	{
		Binding.reset();
		Handle.Reset();
	}
	FDelegateHandle GetHandle() const { return Handle; }

	// --- calls ---
	R Execute(Args... A) const
	{
		// Keep the binding alive even if the call unbinds or rebinds this delegate.
		std::shared_ptr<FBinding> B = Binding;
		// Tests only that a binding exists. If it is weak and its target has gone, the check
		// passes and the call returns a default value without running the handler.
		check(B);
		return B->Call(std::forward<Args>(A)...);
	}
	// Calls when bound; returns whether it did (for non-void delegates the result is dropped).
	bool ExecuteIfBound(Args... A) const
	{
		// IsBound also covers an expired weak target, so true is returned only when the handler
		// really ran.
		if (!IsBound())
			return false;
		// A handler may unbind or reassign the very delegate that is running it; this extra
		// reference keeps its callable alive until the call returns.
		std::shared_ptr<FBinding> B = Binding;
		B->Call(std::forward<Args>(A)...);
		return true;
	}

private:
	// Prepares the callable that the binding stores. With payload, the values are copied into a
	// tuple and appended after the call's own arguments: a TDelegate<void(int32)> bound with
	// payload 5 and executed with 3 calls Fn(3, 5).
	template <typename F, typename... Vars> static auto Bind(F&& Func, Vars... Payload)
	{
		// Without payload the callable is stored as it is, with no wrapper around it. With
		// payload, the stored values are passed as lvalues and not moved, because the same binding
		// may run many times; a handler that takes them by reference changes what the next call
		// sees.
		if constexpr (sizeof...(Vars) == 0)
			return std::decay_t<F>(std::forward<F>(Func));
		else
			return [Fn = std::forward<F>(Func), P = std::make_tuple(Payload...)](Args... A) mutable -> R
			{ return std::apply([&](auto&... V) -> R { return Fn(std::forward<Args>(A)..., V...); }, P); };
	}
	// Every Create function ends here, so this is the one place where the object address, the weak
	// reference and the handle are set.
	template <typename F, typename T = void>
	static TDelegate Make(F&& Fn, const void* Object, const std::shared_ptr<T>* WeakTarget = nullptr)
	{
		TDelegate D;
		auto B = std::make_shared<TBinding<std::decay_t<F>>>(std::forward<F>(Fn));
		B->Object = Object;
		if (WeakTarget)
		{
			// The conversion to const void keeps the same reference count, so Weak expires exactly
			// when the last owner of the target lets go.
			B->Weak = std::shared_ptr<const void>(*WeakTarget);
			// Depends on whether a target was passed, not on whether it is alive, so a target that
			// was already dead gives an expired binding rather than an untracked one.
			B->bWeak = true;
		}
		D.Binding = std::move(B);
		D.Handle = FDelegateHandle(FDelegateHandle::GenerateNewHandle);
		return D;
	}

	// Shared between copies of the delegate, and with it the stored payload and any state inside a
	// mutable lambda.
	std::shared_ptr<FBinding> Binding;
	// Copied along with the delegate, so the handle of an original also finds its copy in a
	// multicast list.
	FDelegateHandle Handle;
};

template <typename Sig> class TMulticastDelegate;

// Accepts only void signatures, since a broadcast to several handlers has no single result to
// return.
template <typename... Args> class TMulticastDelegate<void(Args...)>
{
public:
	using FDelegate = TDelegate<void(Args...)>;

	TMulticastDelegate() = default;
	// The copy gets a list of its own, so adding or removing on one side leaves the other alone.
	// The bindings themselves are shared and keep their handles, so an old handle also removes
	// from the copy.
	TMulticastDelegate(const TMulticastDelegate& Other) { CopyFrom(Other); }
	TMulticastDelegate& operator=(const TMulticastDelegate& Other)
	{
		// Without this test, self-assignment would release the list and then copy from nothing.
		if (this != &Other)
		{
			// Gives up only this object's reference; a broadcast already running holds its own and
			// carries on over the old list.
			List.reset();
			CopyFrom(Other);
		}
		return *this;
	}
	// The source is left without a list, which every method treats as empty.
	TMulticastDelegate(TMulticastDelegate&&) = default;
	TMulticastDelegate& operator=(TMulticastDelegate&&) = default;

	// An unbound delegate is not added and gives an invalid handle.
	FDelegateHandle Add(const FDelegate& D)
	{
		// A weak delegate whose target has gone counts as unbound here, so it is refused as well.
		if (!D.IsBound())
			return FDelegateHandle();
		if (!List)
			List = std::make_shared<FList>();
		// Each entry has its own allocation, so when a handler adds another during a broadcast and
		// the vector grows, only pointers move and the running entry stays where it is.
		List->Entries.push_back(std::make_unique<FEntry>(FEntry{D, false}));
		// Returns the delegate's own handle and makes no new one. Adding the same delegate twice
		// therefore gives two entries with one handle, and each Remove takes away one of them.
		return D.GetHandle();
	}
	template <typename... A> FDelegateHandle AddStatic(A&&... In)
	{
		return Add(FDelegate::CreateStatic(std::forward<A>(In)...));
	}
	template <typename... A> FDelegateHandle AddLambda(A&&... In)
	{
		return Add(FDelegate::CreateLambda(std::forward<A>(In)...));
	}
	// The object is not tracked: remove its handlers, for example with RemoveAll(this), before it
	// is destroyed.
	template <typename... A> FDelegateHandle AddRaw(A&&... In)
	{
		return Add(FDelegate::CreateRaw(std::forward<A>(In)...));
	}
	template <typename... A> FDelegateHandle AddSP(A&&... In)
	{
		return Add(FDelegate::CreateSP(std::forward<A>(In)...));
	}
	template <typename... A> FDelegateHandle AddThreadSafeSP(A&&... In)
	{
		return Add(FDelegate::CreateSP(std::forward<A>(In)...));
	}
	template <typename... A> FDelegateHandle AddWeakLambda(A&&... In)
	{
		return Add(FDelegate::CreateWeakLambda(std::forward<A>(In)...));
	}
	template <typename... A> FDelegateHandle AddSPLambda(A&&... In)
	{
		return Add(FDelegate::CreateWeakLambda(std::forward<A>(In)...));
	}

	// Marks the first live entry with this handle. An entry already marked is skipped, so removing
	// the same handle again returns false unless the delegate was added more than once.
	bool Remove(FDelegateHandle Handle)
	{
		if (!List || !Handle.IsValid())
			return false;
		for (auto& E : List->Entries)
			if (!E->bRemoved && E->Delegate.GetHandle() == Handle)
			{
				MarkRemoved(*E);
				// May erase from the vector this loop is walking, so the function has to return
				// straight after it.
				CompactIfIdle();
				return true;
			}
		return false;
	}
	// Matches by recorded address, so it also finds entries whose weak target has died. A null
	// Object matches every handler that recorded none, such as static functions and plain lambdas.
	int32 RemoveAll(const void* Object)
	{
		int32 Removed = 0;
		if (List)
			for (auto& E : List->Entries)
				if (!E->bRemoved && E->Delegate.IsBoundToObject(Object))
				{
					MarkRemoved(*E);
					++Removed;
				}
		// Kept outside the loop because erasing would invalidate the iteration.
		CompactIfIdle();
		return Removed;
	}
	// Marks the entries instead of dropping the list, so that a broadcast in progress sees the
	// marks and calls no further handlers.
	void Clear()
	{
		if (List)
			for (auto& E : List->Entries)
				if (!E->bRemoved)
					MarkRemoved(*E);
		CompactIfIdle();
	}
	// True only if at least one handler could run now; entries whose weak target has died remain
	// in the list but do not count.
	bool IsBound() const
	{
		if (List)
			for (const auto& E : List->Entries)
				if (!E->bRemoved && E->Delegate.IsBound())
					return true;
		return false;
	}
	bool IsBoundToObject(const void* Object) const
	{
		if (List)
			for (const auto& E : List->Entries)
				if (!E->bRemoved && E->Delegate.IsBoundToObject(Object))
					return true;
		return false;
	}
	// Counts the handlers that can still run, not the stored entries: with three handlers, one of
	// them with a dead target, the result is 2.
	int32 Num() const
	{
		int32 N = 0;
		if (List)
			for (const auto& E : List->Entries)
				N += (!E->bRemoved && E->Delegate.IsBound()) ? 1 : 0;
		return N;
	}

	// Handlers run in the order they were added. The arguments are passed on as lvalues rather
	// than forwarded, because moving them into the first handler would leave the rest with emptied
	// values.
	void Broadcast(Args... A) const
	{
		if (!List)
			return;
		// The list outlives this object for the whole pass; entries are only marked during it.
		std::shared_ptr<FList> L = List;
		// Counts nested passes, as a handler may broadcast on the same delegate again. When the
		// inner pass ends the depth falls from 2 to 1, so nothing is erased while the outer pass
		// still relies on its indexes.
		++L->Depth;
		// Fixed before the first call: if the second of three handlers adds a fourth, this pass
		// still ends after three.
		const size_t Count = L->Entries.size();
		for (size_t I = 0; I < Count; ++I)
		{
			// Looked up by index each time, since an Add inside a handler may reallocate the
			// vector and would break an iterator.
			FEntry* E = L->Entries[I].get();
			// Read just before each call, so a handler removed by an earlier one in the same pass
			// is skipped.
			if (!E->bRemoved)
				E->Delegate.ExecuteIfBound(A...);
		}
		// Only the outermost pass reaches zero, and it erases what was marked while the passes
		// ran.
		if (--L->Depth == 0 && L->bNeedsCompaction)
			Compact(*L);
	}

private:
	struct FEntry
	{
		FDelegate Delegate;
		bool bRemoved = false;
	};
	// Kept apart from the delegate and shared, so that a handler may destroy the delegate while
	// its broadcast is still using the entries and counters.
	struct FList
	{
		std::vector<std::unique_ptr<FEntry>> Entries;
		int32 Depth = 0;
		bool bNeedsCompaction = false;
	};

	// Marks only; the entries are dropped by CompactIfIdle once no broadcast runs over them.
	void MarkRemoved(FEntry& E)
	{
		// The entry must belong to List, because the flag that later triggers the erasing is set
		// there.
		E.bRemoved = true;
		List->bNeedsCompaction = true;
	}
	void CompactIfIdle()
	{
		// With a pass running this does nothing; the end of that broadcast does the erasing
		// instead.
		if (List && List->Depth == 0 && List->bNeedsCompaction)
			Compact(*List);
	}
	static void Compact(FList& L)
	{
		// Keeps the remaining entries in order, and so the order in which handlers are called.
		std::erase_if(L.Entries, [](const std::unique_ptr<FEntry>& E) { return E->bRemoved; });
		L.bNeedsCompaction = false;
	}
	void CopyFrom(const TMulticastDelegate& Other)
	{
		if (!Other.List)
			return;
		// Goes through Add, so handlers with a dead target are left behind, and the new list
		// starts with no running pass even if Other is being broadcast.
		for (const auto& E : Other.List->Entries)
			if (!E->bRemoved)
				Add(E->Delegate);
	}

	// Null until the first Add, so a delegate that nobody binds to allocates nothing.
	std::shared_ptr<FList> List;
};

// Declaration macros with the engine's names.
#define JIX_DELEGATE_PARAMS(...) __VA_ARGS__
// These macros make aliases, not new types: two names declared with the same signature are the
// same type and can be assigned to each other.
#define DECLARE_DELEGATE(Name) using Name = TDelegate<void()>
// The preprocessor splits arguments at commas, so a parameter type such as a two-argument template
// needs an alias of its own first.
#define DECLARE_DELEGATE_OneParam(Name, P1) using Name = TDelegate<void(P1)>
#define DECLARE_DELEGATE_TwoParams(Name, P1, P2) using Name = TDelegate<void(P1, P2)>
#define DECLARE_DELEGATE_ThreeParams(Name, P1, P2, P3) using Name = TDelegate<void(P1, P2, P3)>
#define DECLARE_DELEGATE_FourParams(Name, P1, P2, P3, P4) using Name = TDelegate<void(P1, P2, P3, P4)>
#define DECLARE_DELEGATE_FiveParams(Name, P1, P2, P3, P4, P5) using Name = TDelegate<void(P1, P2, P3, P4, P5)>
#define DECLARE_DELEGATE_SixParams(Name, P1, P2, P3, P4, P5, P6) using Name = TDelegate<void(P1, P2, P3, P4, P5, P6)>
#define DECLARE_DELEGATE_SevenParams(Name, P1, P2, P3, P4, P5, P6, P7)                                                 \
	using Name = TDelegate<void(P1, P2, P3, P4, P5, P6, P7)>
#define DECLARE_DELEGATE_EightParams(Name, P1, P2, P3, P4, P5, P6, P7, P8)                                             \
	using Name = TDelegate<void(P1, P2, P3, P4, P5, P6, P7, P8)>
#define DECLARE_DELEGATE_NineParams(Name, P1, P2, P3, P4, P5, P6, P7, P8, P9)                                          \
	using Name = TDelegate<void(P1, P2, P3, P4, P5, P6, P7, P8, P9)>
// The return type comes first, before the name. To allow weak bindings it must be void or have a
// default value, which is what the caller receives once the target is gone.
#define DECLARE_DELEGATE_RetVal(R, Name) using Name = TDelegate<R()>
#define DECLARE_DELEGATE_RetVal_OneParam(R, Name, P1) using Name = TDelegate<R(P1)>
#define DECLARE_DELEGATE_RetVal_TwoParams(R, Name, P1, P2) using Name = TDelegate<R(P1, P2)>
#define DECLARE_DELEGATE_RetVal_ThreeParams(R, Name, P1, P2, P3) using Name = TDelegate<R(P1, P2, P3)>
#define DECLARE_DELEGATE_RetVal_FourParams(R, Name, P1, P2, P3, P4) using Name = TDelegate<R(P1, P2, P3, P4)>
#define DECLARE_DELEGATE_RetVal_FiveParams(R, Name, P1, P2, P3, P4, P5) using Name = TDelegate<R(P1, P2, P3, P4, P5)>

#define DECLARE_MULTICAST_DELEGATE(Name) using Name = TMulticastDelegate<void()>
#define DECLARE_MULTICAST_DELEGATE_OneParam(Name, P1) using Name = TMulticastDelegate<void(P1)>
#define DECLARE_MULTICAST_DELEGATE_TwoParams(Name, P1, P2) using Name = TMulticastDelegate<void(P1, P2)>
#define DECLARE_MULTICAST_DELEGATE_ThreeParams(Name, P1, P2, P3) using Name = TMulticastDelegate<void(P1, P2, P3)>
#define DECLARE_MULTICAST_DELEGATE_FourParams(Name, P1, P2, P3, P4)                                                    \
	using Name = TMulticastDelegate<void(P1, P2, P3, P4)>
#define DECLARE_MULTICAST_DELEGATE_FiveParams(Name, P1, P2, P3, P4, P5)                                                \
	using Name = TMulticastDelegate<void(P1, P2, P3, P4, P5)>
#define DECLARE_MULTICAST_DELEGATE_SixParams(Name, P1, P2, P3, P4, P5, P6)                                             \
	using Name = TMulticastDelegate<void(P1, P2, P3, P4, P5, P6)>
#define DECLARE_MULTICAST_DELEGATE_SevenParams(Name, P1, P2, P3, P4, P5, P6, P7)                                       \
	using Name = TMulticastDelegate<void(P1, P2, P3, P4, P5, P6, P7)>
#define DECLARE_MULTICAST_DELEGATE_EightParams(Name, P1, P2, P3, P4, P5, P6, P7, P8)                                   \
	using Name = TMulticastDelegate<void(P1, P2, P3, P4, P5, P6, P7, P8)>
// The TS names map to the ordinary multicast types and add no locking, so the same threading rule
// applies to them.
#define DECLARE_TS_MULTICAST_DELEGATE_OneParam DECLARE_MULTICAST_DELEGATE_OneParam
#define DECLARE_TS_MULTICAST_DELEGATE_TwoParams DECLARE_MULTICAST_DELEGATE_TwoParams
// Owner is ignored: the result is a plain multicast delegate, and any code that can reach it may
// broadcast, not only the owning class.
#define DECLARE_EVENT(Owner, Name) DECLARE_MULTICAST_DELEGATE(Name)
#define DECLARE_EVENT_OneParam(Owner, Name, P1) DECLARE_MULTICAST_DELEGATE_OneParam(Name, P1)
#define DECLARE_EVENT_TwoParams(Owner, Name, P1, P2) DECLARE_MULTICAST_DELEGATE_TwoParams(Name, P1, P2)
#define DECLARE_EVENT_ThreeParams(Owner, Name, P1, P2, P3) DECLARE_MULTICAST_DELEGATE_ThreeParams(Name, P1, P2, P3)
#define DECLARE_EVENT_FourParams(Owner, Name, P1, P2, P3, P4)                                                          \
	DECLARE_MULTICAST_DELEGATE_FourParams(Name, P1, P2, P3, P4)

// The online interfaces' delegate families: a multicast member, AddOn…Delegate_Handle, ClearOn…Delegate_Handle
// and TriggerOn…Delegates. The per-player forms keep one list per local user below MaxPlayers; others are refused.
#define JIX_ONLINE_DELEGATE_BODY(DelegateName, TriggerParams, TriggerArgs)                                             \
public:                                                                                                                \
	F##DelegateName DelegateName##Delegates;                                                                           \
	virtual FDelegateHandle Add##DelegateName##Delegate_Handle(const F##DelegateName##Delegate& Delegate)              \
	{                                                                                                                  \
		return DelegateName##Delegates.Add(Delegate);                                                                  \
	}                                                                                                                  \
	virtual void Clear##DelegateName##Delegate_Handle(FDelegateHandle& Handle)                                         \
	{                                                                                                                  \
		DelegateName##Delegates.Remove(Handle);                                                                        \
		Handle.Reset();                                                                                                \
	}                                                                                                                  \
	virtual void Clear##DelegateName##Delegates(void* Object)                                                          \
	{                                                                                                                  \
		DelegateName##Delegates.RemoveAll(Object);                                                                     \
	}                                                                                                                  \
	virtual void Trigger##DelegateName##Delegates TriggerParams                                                        \
	{                                                                                                                  \
		DelegateName##Delegates.Broadcast TriggerArgs;                                                                 \
	}

// For a DelegateName of OnX, the types FOnX and FOnXDelegate must already be declared, as the body
// pastes those names together. The body opens with a public label, so members written after it are
// public too.
#define DEFINE_ONLINE_DELEGATE(DelegateName) JIX_ONLINE_DELEGATE_BODY(DelegateName, (), ())
// The parameter list and the argument list each travel in parentheses, so their commas do not
// split them into separate macro arguments. The first becomes the trigger's signature, the second
// its Broadcast call.
#define DEFINE_ONLINE_DELEGATE_ONE_PARAM(DelegateName, P1) JIX_ONLINE_DELEGATE_BODY(DelegateName, (P1 A1), (A1))
#define DEFINE_ONLINE_DELEGATE_TWO_PARAM(DelegateName, P1, P2)                                                         \
	JIX_ONLINE_DELEGATE_BODY(DelegateName, (P1 A1, P2 A2), (A1, A2))
#define DEFINE_ONLINE_DELEGATE_THREE_PARAM(DelegateName, P1, P2, P3)                                                   \
	JIX_ONLINE_DELEGATE_BODY(DelegateName, (P1 A1, P2 A2, P3 A3), (A1, A2, A3))
#define DEFINE_ONLINE_DELEGATE_FOUR_PARAM(DelegateName, P1, P2, P3, P4)                                                \
	JIX_ONLINE_DELEGATE_BODY(DelegateName, (P1 A1, P2 A2, P3 A3, P4 A4), (A1, A2, A3, A4))
#define DEFINE_ONLINE_DELEGATE_FIVE_PARAM(DelegateName, P1, P2, P3, P4, P5)                                            \
	JIX_ONLINE_DELEGATE_BODY(DelegateName, (P1 A1, P2 A2, P3 A3, P4 A4, P5 A5), (A1, A2, A3, A4, A5))

// Valid user numbers run from 0 to MaxPlayers - 1, and MaxPlayers must be a compile-time constant
// because it sizes the array. For any other number, Add returns an invalid handle, Clear leaves
// the caller's handle untouched and Trigger does nothing.
#define JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, TriggerParams, TriggerArgs)                          \
public:                                                                                                                \
	F##DelegateName DelegateName##Delegates[MaxPlayers];                                                               \
	virtual FDelegateHandle Add##DelegateName##Delegate_Handle(int32 LocalUserNum,                                     \
	                                                           const F##DelegateName##Delegate& Delegate)              \
	{                                                                                                                  \
		if (LocalUserNum < 0 || LocalUserNum >= (MaxPlayers))                                                          \
			return FDelegateHandle();                                                                                  \
		return DelegateName##Delegates[LocalUserNum].Add(Delegate);                                                    \
	}                                                                                                                  \
	virtual void Clear##DelegateName##Delegate_Handle(int32 LocalUserNum, FDelegateHandle& Handle)                     \
	{                                                                                                                  \
		if (LocalUserNum >= 0 && LocalUserNum < (MaxPlayers))                                                          \
		{                                                                                                              \
			DelegateName##Delegates[LocalUserNum].Remove(Handle);                                                      \
			Handle.Reset();                                                                                            \
		}                                                                                                              \
	}                                                                                                                  \
	virtual void Trigger##DelegateName##Delegates(int32 LocalUserNum JIX_TRIGGER_TAIL TriggerParams)                   \
	{                                                                                                                  \
		if (LocalUserNum >= 0 && LocalUserNum < (MaxPlayers))                                                          \
			DelegateName##Delegates[LocalUserNum].Broadcast(LocalUserNum JIX_TRIGGER_TAIL TriggerArgs);                \
	}

// Puts a comma in front of the arguments only when there are some: (P1 A1) becomes ", P1 A1" and
// () becomes nothing, so a trigger without extra parameters gets no stray comma after
// LocalUserNum.
#define JIX_TRIGGER_TAIL_EXPAND(...) __VA_OPT__(, ) __VA_ARGS__
// Takes no arguments itself; the parenthesised list that follows it in the body becomes the
// argument list of the macro it expands to.
#define JIX_TRIGGER_TAIL JIX_TRIGGER_TAIL_EXPAND

#define DEFINE_ONLINE_PLAYER_DELEGATE(MaxPlayers, DelegateName)                                                        \
	JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, (), ())
// The user number is always broadcast first, so the multicast type needs it as its first
// parameter: with P1 = bool, the handlers take (int32, bool).
#define DEFINE_ONLINE_PLAYER_DELEGATE_ONE_PARAM(MaxPlayers, DelegateName, P1)                                          \
	JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, (P1 A1), (A1))
#define DEFINE_ONLINE_PLAYER_DELEGATE_TWO_PARAM(MaxPlayers, DelegateName, P1, P2)                                      \
	JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, (P1 A1, P2 A2), (A1, A2))
#define DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MaxPlayers, DelegateName, P1, P2, P3)                                \
	JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, (P1 A1, P2 A2, P3 A3), (A1, A2, A3))
#define DEFINE_ONLINE_PLAYER_DELEGATE_FOUR_PARAM(MaxPlayers, DelegateName, P1, P2, P3, P4)                             \
	JIX_ONLINE_PLAYER_DELEGATE_BODY(MaxPlayers, DelegateName, (P1 A1, P2 A2, P3 A3, P4 A4), (A1, A2, A3, A4))

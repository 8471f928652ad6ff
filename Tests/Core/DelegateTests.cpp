/*
 * Checks single and multicast delegates, above all what happens when bindings or their targets go
 * away while in use. A delegate passes the call's own arguments first and the payload fixed at
 * binding time after them. SP and weak lambda bindings watch their target without keeping it alive
 * between calls, while raw ones leave its lifetime to the caller. The multicast tests write to a
 * log or counter, so both the order of the handlers and their absence can be checked.
 */
#include "TestSupport.h"

namespace
{
// Records each call as "value:payload". It derives from TSharedFromThis so that a plain pointer is
// enough to make a weak binding, as the CreateSP(&Target.Get()) and CreateWeakLambda calls do.
struct FTarget : TSharedFromThis<FTarget>
{
	TArray<FString> Calls;
	void OnValue(int32 Value, FString Payload) { Calls.Add(FString::Printf("%d:%s", Value, *Payload)); }
	int32 Twice(int32 V) const { return V * 2; }
};

DECLARE_DELEGATE_OneParam(FOnValue, int32);
DECLARE_DELEGATE_RetVal_OneParam(int32, FOnTwice, int32);
DECLARE_MULTICAST_DELEGATE_OneParam(FOnValueMulti, int32);
} // namespace

TEST(TDelegate, BindingFormsPassPayloadAfterTheCallArguments)
{
	TSharedRef<FTarget> Target = MakeShared<FTarget>();
	// Target stays alive to the end of the test, which a raw binding needs, since it can't tell
	// when its object is gone.
	FOnValue Raw = FOnValue::CreateRaw(&Target.Get(), &FTarget::OnValue, FString("raw"));
	FOnValue SP = FOnValue::CreateSP(Target, &FTarget::OnValue, FString("sp"));
	FOnValue This = FOnValue::CreateSP(&Target.Get(), &FTarget::OnValue, FString("this"));
	FString Seen;
	FOnValue Lambda =
	    FOnValue::CreateLambda([&Seen](int32 V, const char* P) { Seen = FString::Printf("%d:%s", V, P); }, "lam");
	Raw.Execute(1);
	SP.Execute(2);
	This.ExecuteIfBound(3);
	Lambda.Execute(4);
	EXPECT_EQ(Target->Calls, (TArray<FString>{"1:raw", "2:sp", "3:this"}));
	EXPECT_EQ(Seen, "4:lam");

	FOnTwice Twice = FOnTwice::CreateSP(Target, &FTarget::Twice);
	EXPECT_EQ(Twice.Execute(21), 42);
	EXPECT_TRUE(Raw.GetHandle().IsValid());
	EXPECT_NE(Raw.GetHandle(), SP.GetHandle());
}

TEST(TDelegate, WeakBindingsStopOnceTheTargetIsGone)
{
	TSharedPtr<FTarget> Target = MakeShared<FTarget>();
	int32 LambdaCalls = 0;
	FOnValue SP = FOnValue::CreateSP(Target.ToSharedRef(), &FTarget::OnValue, FString("x"));
	// The lambda never touches the target; the object passed with it only decides how long the
	// binding counts as bound.
	FOnValue Weak = FOnValue::CreateWeakLambda(Target.Get(), [&LambdaCalls](int32) { ++LambdaCalls; });
	EXPECT_TRUE(SP.IsBound());
	EXPECT_TRUE(Weak.ExecuteIfBound(1));
	EXPECT_EQ(LambdaCalls, 1);
	Target.Reset();
	EXPECT_FALSE(SP.IsBound());
	EXPECT_FALSE(Weak.IsBound());
	EXPECT_FALSE(SP.ExecuteIfBound(2));
	EXPECT_FALSE(Weak.ExecuteIfBound(2));
	EXPECT_EQ(LambdaCalls, 1);

	FOnValueMulti Multi;
	TSharedPtr<FTarget> Second = MakeShared<FTarget>();
	FDelegateHandle H = Multi.AddSP(Second.ToSharedRef(), &FTarget::OnValue, FString("m"));
	EXPECT_TRUE(H.IsValid());
	Second.Reset();
	// The one binding left in the list has lost its target, so the multicast delegate counts as
	// unbound although nothing was removed.
	EXPECT_FALSE(Multi.IsBound());
	Multi.Broadcast(5); // must not reach the destroyed target
}

TEST(TDelegate, AWeakBindingPinsItsTargetWhileItRuns)
{
	TSharedPtr<FTarget> Target = MakeShared<FTarget>();
	// A weak pointer sees whether the object lives without adding an owner that would spoil the
	// test.
	std::weak_ptr<FTarget> Watch = Target.GetStd();
	bool bAliveAfterReset = false;
	FOnValue Weak = FOnValue::CreateWeakLambda(Target.Get(),
	                                           [&](int32)
	                                           {
		                                           // The caller's last reference goes; the call still holds one.
		                                           Target.Reset();
		                                           // Target held the only lasting reference, so the
		                                           // object can be alive here only through the one
		                                           // taken for the call. Once the call returns, that
		                                           // goes too and Watch expires.
		                                           bAliveAfterReset = !Watch.expired();
	                                           });
	EXPECT_TRUE(Weak.ExecuteIfBound(1));
	EXPECT_TRUE(bAliveAfterReset);
	EXPECT_TRUE(Watch.expired());
	EXPECT_FALSE(Weak.IsBound());

	TSharedPtr<FTarget> Doubler = MakeShared<FTarget>();
	FOnTwice Twice = FOnTwice::CreateSP(Doubler.ToSharedRef(), &FTarget::Twice);
	EXPECT_EQ(Twice.Execute(4), 8);
	Doubler.Reset();
	EXPECT_EQ(Twice.Execute(4), 0); // a weak binding whose target is gone gives the default value
}

TEST(TDelegate, UnbindingFromInsideTheCallIsSafe)
{
	FOnValue D;
	int32 Calls = 0;
	D.BindLambda(
	    [&D, &Calls](int32)
	    {
		    D.Unbind();
		    // Calls is reached through the lambda's own captures after Unbind, so the running
		    // function must outlive its removal from D.
		    ++Calls;
	    });
	EXPECT_TRUE(D.ExecuteIfBound(1));
	EXPECT_FALSE(D.IsBound());
	EXPECT_FALSE(D.ExecuteIfBound(1));
	EXPECT_EQ(Calls, 1);
}

TEST(TMulticastDelegate, UnboundDelegateGivesAnInvalidHandle)
{
	FOnValueMulti Multi;
	EXPECT_FALSE(Multi.Add(FOnValueMulti::FDelegate()).IsValid());
	EXPECT_FALSE(Multi.IsBound());
}

TEST(TMulticastDelegate, RemovingTheRunningHandlerAndOthersDuringBroadcast)
{
	FOnValueMulti Multi;
	TArray<FString> Log;
	FDelegateHandle First, Second, Third;
	// First is captured by reference because it gets its value only when AddLambda returns, which
	// is before any broadcast reads it.
	First = Multi.AddLambda(
	    [&](int32 V)
	    {
		    Log.Add(FString::Printf("first%d", V));
		    Multi.Remove(First);  // the running handler
		    Multi.Remove(Second); // a later one: must not run in this broadcast
		    Multi.AddLambda([&](int32 W) { Log.Add(FString::Printf("added%d", W)); });
	    });
	Second = Multi.AddLambda([&](int32 V) { Log.Add(FString::Printf("second%d", V)); });
	Third = Multi.AddLambda([&](int32 V) { Log.Add(FString::Printf("third%d", V)); });

	Multi.Broadcast(1);
	// Second was removed before its turn and is skipped, and the handler added during the
	// broadcast waits for the next one. Third still runs, so the removals don't upset the walk.
	EXPECT_EQ(Log, (TArray<FString>{"first1", "third1"}));
	Log.Reset();
	Multi.Broadcast(2);
	// First has gone, so no further handler is added: what is left is Third and the one added in
	// the first round, in that order.
	EXPECT_EQ(Log, (TArray<FString>{"third2", "added2"}));
	EXPECT_FALSE(Multi.Remove(First));
	EXPECT_TRUE(Multi.Remove(Third));
	Multi.Clear();
	EXPECT_FALSE(Multi.IsBound());
}

TEST(TMulticastDelegate, DestroyingTheOwnerDuringBroadcastIsSafe)
{
	auto Owner = MakeUnique<FOnValueMulti>();
	int32 Calls = 0;
	Owner->AddLambda(
	    [&](int32)
	    {
		    ++Calls;
		    Owner.reset();
	    });
	Owner->AddLambda([&](int32) { ++Calls; });
	Owner->Broadcast(1);
	// The first handler destroys the delegate, yet the second still runs: a broadcast under way
	// must not depend on the owner object.
	EXPECT_EQ(Calls, 2);
	EXPECT_EQ(Owner, nullptr);
}

TEST(TMulticastDelegate, RemoveAllByObject)
{
	TSharedRef<FTarget> A = MakeShared<FTarget>();
	TSharedRef<FTarget> B = MakeShared<FTarget>();
	FOnValueMulti Multi;
	Multi.AddSP(A, &FTarget::OnValue, FString("a"));
	Multi.AddRaw(&A.Get(), &FTarget::OnValue, FString("a2"));
	Multi.AddSP(B, &FTarget::OnValue, FString("b"));
	// Bindings are matched by the object's address, whatever their kind, so both the SP and the
	// raw one for A go while B's stays.
	EXPECT_EQ(Multi.RemoveAll(&A.Get()), 2);
	Multi.Broadcast(9);
	EXPECT_TRUE(A->Calls.IsEmpty());
	EXPECT_EQ(B->Calls, (TArray<FString>{"9:b"}));
}

namespace
{
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnThing, bool, const FString&);
using FOnThingDelegate = FOnThing::FDelegate;
// The user number is the first parameter here, but the ONE_PARAM macro below counts only those
// after it.
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPlayerThing, int32, const FString&);
using FOnPlayerThingDelegate = FOnPlayerThing::FDelegate;

class FInterfaceWithDelegates
{
public:
	virtual ~FInterfaceWithDelegates() = default;
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnThing, bool, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_ONE_PARAM(1, OnPlayerThing, const FString&);
};
} // namespace

TEST(OnlineDelegates, AddClearTriggerAndOnlyLocalUserZero)
{
	FInterfaceWithDelegates I;
	TArray<FString> Seen;
	FDelegateHandle H = I.AddOnThingDelegate_Handle(
	    FOnThingDelegate::CreateLambda([&](bool B, const FString& S) { Seen.Add(FString::Printf("%d %s", B, *S)); }));
	I.TriggerOnThingDelegates(true, "x");
	I.ClearOnThingDelegate_Handle(H);
	// Clearing resets the caller's handle as well, so it can't be used for a second removal by
	// mistake.
	EXPECT_FALSE(H.IsValid());
	I.TriggerOnThingDelegates(false, "y");
	EXPECT_EQ(Seen, (TArray<FString>{"1 x"}));

	FDelegateHandle P0 = I.AddOnPlayerThingDelegate_Handle(
	    0, FOnPlayerThingDelegate::CreateLambda([&](int32 User, const FString& S)
	                                            { Seen.Add(FString::Printf("%d:%s", User, *S)); }));
	// The interface is declared with room for 1 local user, so only number 0 is accepted; adding
	// for user 1 gives an invalid handle.
	FDelegateHandle P1 =
	    I.AddOnPlayerThingDelegate_Handle(1, FOnPlayerThingDelegate::CreateLambda([](int32, const FString&) {}));
	EXPECT_TRUE(P0.IsValid());
	EXPECT_FALSE(P1.IsValid());
	I.TriggerOnPlayerThingDelegates(0, "z");
	I.TriggerOnPlayerThingDelegates(1, "ignored");
	// The trigger for user 1 came last and reached no handler, so the entry of user 0 is still the
	// newest.
	EXPECT_EQ(Seen.Last(), "0:z");
}

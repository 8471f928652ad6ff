#include "CriticalSection.h"
#include "ThreadMailbox.h"

#include "TestSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct FItem
{
	int32 Producer = 0;
	int32 Sequence = 0;
};

// A taker that sleeps as the I/O threads do: it says it is about to sleep, reads the flag, and sleeps only when
// nothing waits; a poster wakes it only when it is seen asleep, once per sleep.
struct FSleepingTaker
{
	FEvent WakeEvent;
	std::atomic<bool> bSleeping{false};
	std::atomic<bool> bWakePending{false};
	TThreadMailbox<FItem> Mailbox{[this] { Wake(); }};

	void Wake()
	{
		if (bSleeping.load() && !bWakePending.exchange(true, std::memory_order_acq_rel))
			WakeEvent.Trigger();
		// Stretches the post past its wake-up now and then, so the taker's round meets every part of it.
		if (++Wakes % 4 == 0)
			std::this_thread::yield();
	}
	std::atomic<uint32> Wakes{0};
};
} // namespace

// Each poster waits for its item to be taken before it posts the next, so every post may be the last one for a
// while and must wake the taker itself; the posts land anywhere in the taker's round, the moments between its take
// and its sleep included. Every item arrives, once, in its poster's order, and the taker is never left asleep with
// an item waiting.
TEST(ThreadMailboxTests, NoPostIsLeftUnseenWhileTheTakerSleeps)
{
	constexpr int32 Posters = 2;
	constexpr int32 PerPoster = 10000;
	FSleepingTaker Taker;
	std::vector<std::atomic<int32>> Taken(Posters);
	std::atomic<bool> bGaveUp{false};
	int32 Received = 0;
	int32 OutOfOrder = 0;
	int32 UnansweredSleeps = 0;

	std::thread Consumer(
	    [&]
	    {
		    std::vector<FItem> Batch;
		    while (Received < Posters * PerPoster)
		    {
			    Taker.bWakePending.store(false, std::memory_order_release);
			    Batch.clear();
			    Taker.Mailbox.TakeAll(Batch);
			    for (const FItem& Item : Batch)
			    {
				    OutOfOrder += Item.Sequence != Taken[Item.Producer].load() ? 1 : 0;
				    Taken[Item.Producer].store(Item.Sequence + 1);
				    ++Received;
			    }
			    if (Received == Posters * PerPoster)
				    break;
			    // Stretches the moment between the take and the sleep now and then.
			    if (Received % 3 == 0)
				    std::this_thread::yield();
			    Taker.bSleeping.store(true);
			    // A lost wake-up leaves this asleep with an item queued and its poster waiting; a minute is far
			    // past any scheduling delay, so running out of it means the wake-up never came.
			    if (!Taker.Mailbox.HasItems() && !Taker.WakeEvent.Wait(60000) && Taker.Mailbox.HasItems())
			    {
				    ++UnansweredSleeps;
				    bGaveUp = true;
				    break;
			    }
			    Taker.bSleeping.store(false);
		    }
	    });
	std::vector<std::thread> Producers;
	for (int32 Producer = 0; Producer < Posters; ++Producer)
	{
		Producers.emplace_back(
		    [&, Producer]
		    {
			    for (int32 Sequence = 0; Sequence < PerPoster && !bGaveUp; ++Sequence)
			    {
				    Taker.Mailbox.Post(FItem{Producer, Sequence});
				    while (Taken[Producer].load() <= Sequence && !bGaveUp)
					    std::this_thread::yield();
			    }
		    });
	}
	for (std::thread& Producer : Producers)
		Producer.join();
	Consumer.join();

	EXPECT_EQ(UnansweredSleeps, 0);
	EXPECT_EQ(Received, Posters * PerPoster);
	EXPECT_EQ(OutOfOrder, 0);
	// The flag may still be up from the last post (set after its item was taken); nothing is left behind it.
	std::vector<FItem> Rest;
	Taker.Mailbox.TakeAll(Rest);
	EXPECT_TRUE(Rest.empty());
}

// Items the taker hands back go to the poster that collects them, once, and never to the taker again, however
// posts and takes interleave.
TEST(ThreadMailboxTests, HandedBackItemsAreFreedByThePosterAndNeverTakenAgain)
{
	TThreadMailbox<std::shared_ptr<int32>> Mailbox;
	std::vector<std::shared_ptr<int32>> Spare;
	std::vector<std::shared_ptr<int32>> Batch;
	std::weak_ptr<int32> First;
	{
		auto Item = std::make_shared<int32>(1);
		First = Item;
		Mailbox.Post(std::move(Item), Spare);
	}
	Mailbox.TakeAll(Batch);
	ASSERT_EQ(Batch.size(), 1u);

	// Handed back; a take with nothing posted meanwhile brings nothing, and the handed-back item is let go.
	Mailbox.TakeAll(Batch);
	EXPECT_TRUE(Batch.empty());
	Mailbox.TakeAll(Batch);
	EXPECT_TRUE(Batch.empty());
	EXPECT_TRUE(First.expired());

	// Handed back again, collected by the next post.
	Batch.push_back(std::make_shared<int32>(2));
	std::weak_ptr<int32> Second = Batch.back();
	Mailbox.TakeAll(Batch);
	Mailbox.Post(std::make_shared<int32>(3), Spare);
	ASSERT_EQ(Spare.size(), 1u);
	EXPECT_EQ(*Spare[0], 2);
	Spare.clear();
	EXPECT_TRUE(Second.expired());

	// A plain post drops what was handed back rather than passing it on.
	Mailbox.TakeAll(Batch);
	ASSERT_EQ(Batch.size(), 1u);
	EXPECT_EQ(*Batch[0], 3);
	Mailbox.TakeAll(Batch);
	Mailbox.Post(std::make_shared<int32>(4));
	Mailbox.TakeAll(Batch);
	ASSERT_EQ(Batch.size(), 1u);
	EXPECT_EQ(*Batch[0], 4);
}

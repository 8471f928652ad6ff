#include "XmppStanza.h"

FXmppStanza::~FXmppStanza()
{
	// Children are freed without recursion: the reader bounds the depth, but a stack per level is still not needed.
	std::vector<std::unique_ptr<FXmppStanza>> Pending = std::move(Children);
	while (!Pending.empty())
	{
		std::unique_ptr<FXmppStanza> Last = std::move(Pending.back());
		Pending.pop_back();
		for (std::unique_ptr<FXmppStanza>& Child : Last->Children)
			Pending.push_back(std::move(Child));
		Last->Children.clear();
	}
}

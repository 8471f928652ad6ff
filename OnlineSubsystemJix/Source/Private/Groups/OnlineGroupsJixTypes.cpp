/*
 * Moves ids through JSON as plain text, and reads a search answer into a temporary array before
 * each record is shared out as a constant object.
 */
#include "Groups/OnlineGroupsJixTypes.h"

void JixGroups::SerializeId(FJsonSerializerBase& Serializer, FJsonFieldName Name, FUniqueNetIdPtr& Id)
{
	FString Text;
	if (Serializer.IsSaving() && Id.IsValid())
	{
		Text = Id->ToString();
	}
	Serializer.Serialize(Name, Text);
	if (Serializer.IsLoading())
	{
		Id = MakeShared<const FUniqueNetIdString>(Text);
	}
}

FGroupInfoJix::FGroupInfoJix(const TCHAR* InGroupId)
    : GroupId(MakeShared<FUniqueNetIdString>(FString(InGroupId ? InGroupId : TEXT("")))),
      Owner(MakeShared<FUniqueNetIdString>(FString()))
{
}

void FFindGroupsResultJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	// A flat call reads its keys from the object the caller already opened.
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	if (Serializer.IsLoading())
	{
		// A value that is no object still takes its place in the results, with a record's construction values.
		TArray<FGroupInfoJix> Groups;
		ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("elements", Groups, FGroupInfoJix);
		// Emptied first, so reading again replaces the earlier results.
		MatchingGroups.Empty(Groups.Num());
		for (const FGroupInfoJix& Group : Groups)
		{
			MatchingGroups.Add(MakeShared<const FGroupInfoJix>(Group));
		}
	}
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

// Boost definitions: timed or per-win bonuses.
#pragma once

#include "QzJixDefinition.h"

class UQzJixBoostDefinition : public UQzJixDefinition
{
	DECLARE_JIX_CLASS(UQzJixBoostDefinition, UQzJixDefinition)
	UQzJixBoostDefinition();

	bool WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const override;
	UClass* GetItemInstanceClass() const override;

	EQzBoostType GetBoostType() const { return BoostType; }
	// Hours for the timed boost types, wins for the win-count types.
	int32 GetDurationOrCount() const { return DurationInHours; }

protected:
	EQzBoostType BoostType = EQzBoostType::XP;
	int32 DurationInHours = 24;
};

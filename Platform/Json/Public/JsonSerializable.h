// The JSON record base FJsonSerializable (FOnlineJsonSerializable) and its serializer macros.
#pragma once

#include "Serialization/JsonSerializerMacros.h"

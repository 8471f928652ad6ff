// The GameServiceJix service base; see BaseServiceJix.h.
#pragma once

#include "Core/BaseServiceJix.h"

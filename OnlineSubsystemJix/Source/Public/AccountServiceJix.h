// The AccountServiceJix service base; see BaseServiceJix.h.
#pragma once

#include "BaseServiceJix.h"

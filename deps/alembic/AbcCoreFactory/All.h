#pragma once

#include "deps/alembic/AbcCoreFactory/IFactory.h"

#pragma once

#include "deps/alembic/AbcCoreAbstract/ArraySample.h"
#include "deps/alembic/AbcCoreAbstract/DataType.h"
#include "deps/alembic/AbcCoreAbstract/Headers.h"
#include "deps/alembic/AbcCoreAbstract/MetaData.h"
#include "deps/alembic/AbcCoreAbstract/Readers.h"
#include "deps/alembic/AbcCoreAbstract/TimeSampling.h"
#include "deps/alembic/AbcCoreAbstract/Writers.h"

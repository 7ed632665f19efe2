#pragma once

#include "deps/alembic/Abc/Archive.h"
#include "deps/alembic/Abc/Argument.h"
#include "deps/alembic/Abc/Foundation.h"
#include "deps/alembic/Abc/ISampleSelector.h"
#include "deps/alembic/Abc/Object.h"
#include "deps/alembic/Abc/Property.h"
#include "deps/alembic/Abc/Schema.h"
#include "deps/alembic/Abc/TypedArraySample.h"
#include "deps/alembic/Abc/TypedProperty.h"

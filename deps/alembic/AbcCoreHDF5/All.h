#pragma once

#include "deps/alembic/AbcCoreHDF5/ReadWrite.h"

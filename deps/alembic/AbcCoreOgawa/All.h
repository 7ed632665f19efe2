#pragma once

#include "deps/alembic/AbcCoreOgawa/ReadWrite.h"

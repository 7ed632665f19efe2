#pragma once

#include "deps/alembic/AbcGeom/Curves.h"
#include "deps/alembic/AbcGeom/Foundation.h"
#include "deps/alembic/AbcGeom/GeomParam.h"
#include "deps/alembic/AbcGeom/PolyMesh.h"
#include "deps/alembic/AbcGeom/Xform.h"

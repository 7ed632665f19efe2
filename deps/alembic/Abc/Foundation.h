/*
 * Gathers the names the Abc layer is written in: the abstract core's sample, header and sampling
 * types, and Imath's vectors, boxes, matrices and quaternions. The other headers here include it
 * directly or through one another. It also fixes the metadata keys shared by the code that writes
 * archive information and the code that reads it.
 */
#pragma once

#include <Imath/ImathBox.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include "deps/alembic/AbcCoreAbstract/All.h"
#include "deps/alembic/Util/Exception.h"

namespace Alembic::Abc {

namespace AbcA = ::Alembic::AbcCoreAbstract;
using namespace ::Alembic::Util;

using AbcA::chrono_t;
using AbcA::index_t;
using AbcA::MetaData;
using AbcA::TimeSampling;
using AbcA::TimeSamplingPtr;
using AbcA::TimeSamplingType;
using AbcA::ArraySample;
using AbcA::ArraySamplePtr;
using AbcA::DataType;
using AbcA::Dimensions;
using AbcA::ObjectHeader;
using AbcA::PropertyHeader;
using AbcA::PropertyType;
using AbcA::kArrayProperty;
using AbcA::kCompoundProperty;
using AbcA::kScalarProperty;

using V2s = Imath::V2s;
using V2i = Imath::V2i;
using V2f = Imath::V2f;
using V2d = Imath::V2d;
using V3s = Imath::V3s;
using V3i = Imath::V3i;
using V3f = Imath::V3f;
using V3d = Imath::V3d;
using Box2s = Imath::Box2s;
using Box2i = Imath::Box2i;
using Box2f = Imath::Box2f;
using Box2d = Imath::Box2d;
using Box3s = Imath::Box3s;
using Box3i = Imath::Box3i;
using Box3f = Imath::Box3f;
using Box3d = Imath::Box3d;
using M33f = Imath::M33f;
using M33d = Imath::M33d;
using M44f = Imath::M44f;
using M44d = Imath::M44d;
using Quatf = Imath::Quatf;
using Quatd = Imath::Quatd;

// Keys of the archive metadata.
inline constexpr const char* kApplicationNameKey = "_ai_Application";
// These strings are stored in the archive, so changing one makes GetArchiveInfo() miss the value
// in files already written.
inline constexpr const char* kDateWrittenKey = "_ai_DateWritten";
inline constexpr const char* kUserDescriptionKey = "_ai_Description";
inline constexpr const char* kAlembicVersionKey = "_ai_AlembicVersion";

} // namespace Alembic::Abc

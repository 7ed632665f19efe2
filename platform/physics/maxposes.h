#pragma once
// Host transforms as engine poses and back: the pose's columns are the transform's axis rows, its
// translation the translation row. Scale is kept; drop it first where a rigid pose is needed.

#include "platform/max/values/matrix3.h"
#include "platform/physics/physx.h"

inline NxMat34 PoseFromMatrix3(const Matrix3& tm)
{
    NxMat34 pose;
    for (int axis = 0; axis < 3; ++axis) {
        const Point3 row = tm.GetRow(axis);
        pose.M.setColumn(axis, NxVec3(row.x, row.y, row.z));
    }
    const Point3 t = tm.GetTrans();
    pose.t = NxVec3(t.x, t.y, t.z);
    return pose;
}

inline Matrix3 Matrix3FromPose(const NxMat34& pose)
{
    Matrix3 tm;
    for (int axis = 0; axis < 3; ++axis) {
        const NxVec3 c = pose.M.getColumn(axis);
        tm.SetRow(axis, Point3(c.x, c.y, c.z));
    }
    tm.SetTrans(Point3(pose.t.x, pose.t.y, pose.t.z));
    return tm;
}

inline NxVec3 ToNx(const Point3& p) { return NxVec3(p.x, p.y, p.z); }
inline Point3 FromNx(const NxVec3& v) { return Point3(v.x, v.y, v.z); }

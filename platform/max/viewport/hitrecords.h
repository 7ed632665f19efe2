#pragma once
// What hit tests report: the viewport's hit log of HitRecords (node, mod context, distance, hit
// info and optional data) and the mesh sub-object hit list of (distance, index) pairs. Both keep
// the order hits were logged in.

#include <memory>
#include <vector>

#include "platform/max/values/maxtypes.h"

class INode;
class ModContext;

class HitData {
public:
    virtual ~HitData() = default;
};

class HitRecord {
public:
    HitRecord* Next() { return next_; }
    const HitRecord* Next() const { return next_; }

    INode* nodeRef = nullptr;
    ModContext* modContext = nullptr;
    DWORD distance = 0;
    ULONG hitInfo = 0;
    HitData* hitData = nullptr;

    ~HitRecord() { delete hitData; }

private:
    friend class HitLog;
    HitRecord* next_ = nullptr;
};

class HitLog {
public:
    HitLog() = default;
    HitLog(const HitLog&) = delete;
    HitLog& operator=(const HitLog&) = delete;

    void Clear() { records_.clear(); }
    void ClearHitList() { Clear(); }
    // Takes ownership of data.
    void LogHit(INode* node, ModContext* mc, DWORD distance, ULONG info, HitData* data = nullptr);
    HitRecord* First() { return records_.empty() ? nullptr : records_.front().get(); }
    // The first of the hits with the smallest distance.
    HitRecord* ClosestHit();
    int Count() const { return static_cast<int>(records_.size()); }

private:
    std::vector<std::unique_ptr<HitRecord>> records_;
};

class MeshSubHitRec {
public:
    MeshSubHitRec(DWORD dist, int index) : dist(dist), index(index) {}
    DWORD dist;
    int index;
    MeshSubHitRec* Next() { return next_; }

private:
    friend class SubObjHitList;
    MeshSubHitRec* next_ = nullptr;
};

class SubObjHitList {
public:
    SubObjHitList() = default;
    SubObjHitList(const SubObjHitList&) = delete;
    SubObjHitList& operator=(const SubObjHitList&) = delete;

    void AddHit(DWORD dist, int index);
    MeshSubHitRec* First() { return records_.empty() ? nullptr : records_.front().get(); }
    int Count() const { return static_cast<int>(records_.size()); }
    void Clear() { records_.clear(); }

private:
    std::vector<std::unique_ptr<MeshSubHitRec>> records_;
};

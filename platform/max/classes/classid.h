#pragma once
// Class identity: a class id is a pair of 32-bit words, unique with its super class id; an interface
// id is a pair as well.

#include <functional>

#include "platform/max/values/maxtypes.h"

using SClass_ID = ULONG;

class Class_ID {
public:
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}

    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    void SetPartA(ULONG a) { a_ = a; }
    void SetPartB(ULONG b) { b_ = b; }

    friend constexpr bool operator==(const Class_ID& x, const Class_ID& y) { return x.a_ == y.a_ && x.b_ == y.b_; }
    friend constexpr bool operator!=(const Class_ID& x, const Class_ID& y) { return !(x == y); }
    friend constexpr bool operator<(const Class_ID& x, const Class_ID& y)
    {
        return x.a_ < y.a_ || (x.a_ == y.a_ && x.b_ < y.b_);
    }

private:
    // A default id is the host's "no class" pair.
    ULONG a_ = 0xFFFFFFFFu;
    ULONG b_ = 0xFFFFFFFFu;
};

class Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}

    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }

    friend constexpr bool operator==(const Interface_ID& x, const Interface_ID& y) { return x.a_ == y.a_ && x.b_ == y.b_; }
    friend constexpr bool operator!=(const Interface_ID& x, const Interface_ID& y) { return !(x == y); }
    friend constexpr bool operator<(const Interface_ID& x, const Interface_ID& y)
    {
        return x.a_ < y.a_ || (x.a_ == y.a_ && x.b_ < y.b_);
    }

private:
    ULONG a_ = 0;
    ULONG b_ = 0;
};

template <>
struct std::hash<Class_ID> {
    size_t operator()(const Class_ID& id) const noexcept { return (size_t(id.PartA()) << 32) ^ id.PartB(); }
};

// Super classes.
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x0002;
constexpr SClass_ID BASENODE_CLASS_ID = 0x0001;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x0010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x0020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x0030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x0040;
constexpr SClass_ID SYSTEM_CLASS_ID = 0x0060;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x0200;
constexpr SClass_ID OSM_CLASS_ID = 0x0810;
constexpr SClass_ID WSM_OBJECT_CLASS_ID = 0x0830;
constexpr SClass_ID SCENE_IMPORT_CLASS_ID = 0x0A10;
constexpr SClass_ID SCENE_EXPORT_CLASS_ID = 0x0A20;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x0C10;
constexpr SClass_ID ATMOSPHERIC_CLASS_ID = 0x1010;
constexpr SClass_ID RENDER_EFFECT_CLASS_ID = 0x1090;
constexpr SClass_ID SHADER_CLASS_ID = 0x10B0;
constexpr SClass_ID SHADOW_TYPE_CLASS_ID = 0x10D0;
constexpr SClass_ID RENDERER_CLASS_ID = 0x0900;

#include "programs/kvmax/strandoutputs.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <filesystem>
#include <sstream>
#include <vector>

#include "alembic/alembicexporter.h"
#include "hair/ihair.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/render.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/fp/interface.h"
#include "platform/max/fp/paramtype.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/object.h"
#include "platform/mentalray/mentalrayrender.h"

namespace kvmax {

namespace {

using Tavrin::Kavrilon::IHair;

// The plug-in's lookup id of a strand object's hair, and its objects' scripting interfaces.
constexpr ULONG HairLookupId = 0x11149;
const Interface_ID ScriptedHairObject(0x6E631408, 0x341A500E);
const Interface_ID ScriptedGuidesObject(0x4498190B, 0x25DD715A);

IHair* HairOfObject(Object* object)
{
    return object ? static_cast<IHair*>(object->GetInterface(HairLookupId)) : nullptr;
}

FPInterface* InterfaceResult(FPInterface* from, int time)
{
    FPValue result;
    if (from && from->Invoke(FunctionID(0), time, result) == FPS_OK && result.type == TYPE_INTERFACE)
        return result.fpi;
    return nullptr;
}

// The "Hair" scripting interface of a strand object: "GetHair" of a hair object, "AsHair" of the
// "Guides" that a guides object's "GetGuides" gives (each function 0 of its interface).
FPInterface* ScriptedContainer(Object* object, int time)
{
    if (!object)
        return nullptr;
    if (FPInterface* hair = InterfaceResult(reinterpret_cast<FPInterface*>(object->GetInterface(ScriptedHairObject)), time))
        return hair;
    if (FPInterface* guides = InterfaceResult(
            InterfaceResult(reinterpret_cast<FPInterface*>(object->GetInterface(ScriptedGuidesObject)), time), time))
        return guides;
    // Objects that generate hair under an interface of their own ("Hair Strips") publish "GetHair" there.
    ClassDesc* desc = GetCOREInterface()->GetDllDir().FindClass(object->SuperClassID(), object->ClassID());
    for (int i = 0; desc && i < desc->NumInterfaces(); ++i) {
        FPInterfaceDesc* published = desc->GetInterfaceAt(i) ? desc->GetInterfaceAt(i)->GetDesc() : nullptr;
        if (!published || !published->GetFunction(std::wstring_view(L"GetHair")))
            continue;
        auto* own = reinterpret_cast<FPInterface*>(object->GetInterface(published->GetID()));
        FPValue result;
        if (own && own->Invoke(std::wstring_view(L"GetHair"), time, result) == FPS_OK && result.type == TYPE_INTERFACE)
            return result.fpi;
    }
    return nullptr;
}

bool CallWithPath(Object* object, int time, const wchar_t* function, const std::string& path, std::string& error)
{
    FPInterface* container = ScriptedContainer(object, time);
    if (!container) {
        error = "the object holds no strands";
        return false;
    }
    FPParams params{FPValue(TYPE_TSTR, path)};
    FPValue result;
    if (container->Invoke(std::wstring_view(function), time, result, &params) != FPS_OK) {
        error = "the plug-in refused the file";
        return false;
    }
    return true;
}

// The plug-in's scripting functions raise script errors for files they cannot read or write.
bool CallCatching(Object* object, int time, const wchar_t* function, const std::string& path, std::string& error)
{
    try {
        return CallWithPath(object, time, function, path, error);
    } catch (const MAXScriptException& e) {
        // The listener's form without its "-- Runtime error: " lead: the reason alone.
        error = Tavrin::Utf16ToUtf8(e.Text());
        for (const char* lead : {"-- Runtime error: ", "-- "})
            if (error.rfind(lead, 0) == 0) {
                error.erase(0, std::string(lead).size());
                break;
            }
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

// The node's object at t; during a render the objects that follow the render's frame hear of it first.
Object* Evaluate(INode* node, int t, bool render)
{
    if (render) {
        TimeValue frame = t;
        BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
    }
    return node->EvalWorldState(t).obj;
}

// An object that publishes no scripting interface of its own (Guides from Shape) is written as
// the File menu's hair export writes it, through KvHairExport at the time asked for.
bool ExportAtTime(INode* node, int time, const std::string& path, std::string& error)
{
    const Primitive* function = MaxScript::FindPrimitive(L"KvHairExport");
    if (!function) {
        error = "the plug-in's hair export is not loaded";
        return false;
    }
    Interface* core = GetCOREInterface();
    const TimeValue was = core->GetTime();
    core->SetTime(time, FALSE);
    std::vector<Value*> arguments{new MAXNode(node), new String(path.c_str()), new Integer(0), new Integer(0), new Integer(1)};
    bool written = false;
    try {
        const Value* result = function->apply(arguments.data(), static_cast<int>(arguments.size()));
        written = result && result->Kind() == ValueKind::Ok;
        if (!written)
            error = "the plug-in's hair export refused the node";
    } catch (const MAXScriptException& e) {
        error = Tavrin::Utf16ToUtf8(e.Text());
    }
    core->SetTime(was, FALSE);
    return written;
}

}  // namespace

bool AskForStrands(Object* object) { return HairOfObject(object) != nullptr; }

bool LoadNativeHairFile(Object* object, const std::string& path, std::string& error)
{
    if (!std::filesystem::is_regular_file(path)) {
        error = "no such file '" + path + "'";
        return false;
    }
    if (!CallCatching(object, 0, L"Load", path, error))
        return false;
    object->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return true;
}

bool CollapseNodeStack(INode* node, std::string& error)
{
    if (GetCOREInterface()->CollapseNode(node, TRUE))
        return true;
    error = "the stack's result does not collapse";
    return false;
}

bool WriteNativeHairFile(INode* node, int time, const std::string& path, bool render, std::string& error)
{
    Object* object = Evaluate(node, time, render);
    if (IHair* hair = HairOfObject(object); hair && hair->GetStrandCount() <= 0) {
        error = "the node has no strands at " + std::to_string(time);
        return false;
    }
    // An object without strands is refused by the scripted route, which names why.
    const bool scripted = ScriptedContainer(object, time) != nullptr || !HairOfObject(object);
    if (scripted ? !CallCatching(object, time, L"Save", path, error) : !ExportAtTime(node, time, path, error))
        return false;
    std::error_code failure;
    if (std::filesystem::file_size(path, failure) == 0 || failure) {
        error = "nothing was written";
        return false;
    }
    return true;
}

bool WriteAlembicCurves(INode* node, const std::vector<int>& times, const std::string& path, const std::string& version,
                        bool render, std::string& error)
{
    using Tavrin::Plugins::Kavrilon::AlembicExporter;
    AlembicExporter::Parameters p;
    p.filePath = Tavrin::Utf8ToUtf16(path);
    p.version = version;
    p.host = "kvmax";
    // World-space points, as the File menu's export writes them: a moving node's hair moves in the archive.
    p.applyNodeTransform = true;
    // Each sample evaluates the node at its own time; the exporter is done with a hair before it asks again.
    bool strandless = false;
    p.getNodeState = [node, render, &strandless](void*, double seconds, float, bool&) {
        AlembicExporter::AlembicNodeState state;
        const int t = static_cast<int>(std::lround(seconds * 4800.0));
        state.hair = HairOfObject(Evaluate(node, t, render));
        strandless = strandless || !state.hair;
        const Matrix3 tm = node->GetObjTMAfterWSM(t);
        for (int row = 0; row < 4; ++row)
            for (int axis = 0; axis < 3; ++axis)
                state.transform(axis, row) = tm[row][axis];
        return state;
    };
    // An archive plays its samples forward: the times in order, each once.
    std::vector<int> ordered = times;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::vector<double> seconds;
    for (int t : ordered)
        seconds.push_back(t / 4800.0);
    const std::wstring name = Tavrin::Utf8ToUtf16(node->GetName());
    bool exported = false;
    std::string reason;
    try {
        exported = AlembicExporter::Export(p, {{std::make_shared<int>(0), name, {}}}, seconds);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // What was written goes with its temporary.
    if (strandless) {
        error = "the node holds no strands";
        return false;
    }
    if (exported)
        return true;
    error = "the archive could not be written" + (reason.empty() ? std::string() : ": " + reason);
    return false;
}

namespace {

// World-space strands: per strand its point count, the points one strand after another.
struct WorldStrands {
    std::vector<int32_t> pointCounts;
    std::vector<Point3> points;
};

bool WorldStrandsOf(INode* node, int time, WorldStrands& strands, bool render = false)
{
    IHair* hair = HairOfObject(Evaluate(node, time, render));
    if (!hair)
        return false;
    strands.pointCounts.assign(static_cast<size_t>(std::max(hair->GetStrandCount(), 0)), 0);
    if (!strands.pointCounts.empty())
        hair->GetStrandPointCounts(0, static_cast<int32_t>(strands.pointCounts.size()), strands.pointCounts.data());
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(std::max(hair->GetVertexCount(), 0)));
    if (!points.empty())
        hair->GetVertices(0, static_cast<int32_t>(points.size()), points.data(), IHair::CoordinateSpace::Object);
    const Matrix3 tm = node->GetObjTMAfterWSM(time);
    strands.points.clear();
    for (const auto& p : points)
        strands.points.push_back(tm.PointTransform(Point3(p[0], p[1], p[2])));
    return true;
}

// Within a relative 1e-4 of b's largest coordinate (1 at least) on every axis. A coordinate not a
// number is the same only as one not a number (a running maximum of the differences would pass
// over it), an infinity only as the same infinity.
bool SamePoint(float ax, float ay, float az, float bx, float by, float bz)
{
    const float tolerance = 1e-4f * std::max({1.0f, std::fabs(bx), std::fabs(by), std::fabs(bz)});
    const auto same = [tolerance](float a, float b) {
        return a == b || (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tolerance;
    };
    return same(ax, bx) && same(ay, by) && same(az, bz);
}

// Empty when the two hold the same strands to a relative 1e-4, else where they first differ. Both
// sides are what a render sees (the comparisons run inside one).
std::string FirstDifference(const WorldStrands& a, const WorldStrands& b)
{
    if (a.pointCounts.size() != b.pointCounts.size())
        return std::to_string(a.pointCounts.size()) + " render strands against " + std::to_string(b.pointCounts.size());
    size_t d = 0;
    for (size_t s = 0; s < a.pointCounts.size(); ++s) {
        if (a.pointCounts[s] != b.pointCounts[s])
            return "strand " + std::to_string(s) + " has " + std::to_string(a.pointCounts[s]) + " points against " +
                   std::to_string(b.pointCounts[s]);
        for (int32_t k = 0; k < a.pointCounts[s]; ++k, ++d) {
            if (d >= a.points.size() || d >= b.points.size())
                return "the points end at strand " + std::to_string(s);
            const Point3& p = a.points[d];
            const Point3& q = b.points[d];
            if (!SamePoint(p.x, p.y, p.z, q.x, q.y, q.z)) {
                const auto text = [](const Point3& p) {
                    std::ostringstream out;
                    out << '(' << p.x << ' ' << p.y << ' ' << p.z << ')';
                    return out.str();
                };
                return "strand " + std::to_string(s) + " point " + std::to_string(k) + " differs: " + text(a.points[d]) +
                       " against " + text(b.points[d]);
            }
        }
    }
    return {};
}

// A plug-in hair object holding the strands, saved through its "Hair" interface.
bool SaveWorldStrands(const WorldStrands& strands, int time, const std::string& path, std::string& error)
{
    ClassDesc* desc = nullptr;
    for (ClassDesc* c : GetCOREInterface()->GetDllDir().Classes())
        if (c->SuperClassID() == GEOMOBJECT_CLASS_ID && c->InternalName() && std::string(c->InternalName()) == "HairObject")
            desc = c;
    auto* object = desc ? static_cast<Object*>(GetCOREInterface()->CreateInstance(GEOMOBJECT_CLASS_ID, desc->ClassID())) : nullptr;
    IHair* hair = HairOfObject(object);
    if (!hair) {
        if (object)
            object->DeleteThis();
        error = "the plug-in makes no hair object to write";
        return false;
    }
    const auto strandCount = static_cast<int32_t>(strands.pointCounts.size());
    const auto vertexCount = static_cast<int32_t>(strands.points.size());
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    int32_t first = 0;
    for (int32_t n : strands.pointCounts) {
        topologies.push_back({first, n});
        first += n;
    }
    std::vector<Tavrin::Geometry::Vector3> points;
    for (const Point3& p : strands.points)
        points.emplace_back(p.x, p.y, p.z);
    // Topology first: the strand count sizes only the tables the hair uses.
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(strandCount);
    hair->SetVertexCount(vertexCount);
    const bool filled = hair->SetStrandTopologies(0, strandCount, topologies.data()) &&
                        hair->SetVertices(0, vertexCount, points.data(), IHair::CoordinateSpace::Object);
    const bool saved = filled && CallCatching(object, time, L"Save", path, error);
    object->DeleteThis();
    if (!filled)
        error = "the strands do not fit a hair object";
    return saved;
}

}  // namespace

bool WriteMentalRayStrands(INode* node, int time, const std::string& path, INode* sameAs, std::string& error)
{
    MentalRayShaderCreation creation;
    creation.Declare("kv_geo_hair", KvGeoHairDeclaration());
    const std::wstring listenerBefore = MaxScript::GetListenerText();
    WorldStrands built;
    {
        MentalRayRender render(*GetCOREInterface(), creation);
        render.Begin(time);
        const std::vector<MentalRayGeometryInstance> instances = render.TranslateFrame(time);
        const auto found = std::find_if(instances.begin(), instances.end(), [&](const auto& i) { return i.node == node; });
        if (found == instances.end() || !found->shader) {
            error = "the node hands mental ray no geometry shader";
            return false;
        }
        KvGeoHairStrands block;
        if (!ReadKvGeoHairBlock(*found->shader, block, error))
            return false;
        if (block.pointCounts.empty()) {
            // The translation says why in the listener.
            std::wstring said = MaxScript::GetListenerText();
            said = said.size() > listenerBefore.size() ? said.substr(listenerBefore.size()) : std::wstring();
            while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r'))
                said.pop_back();
            error = "mental ray was handed no strands" + (said.empty() ? std::string() : " (" + Tavrin::Utf16ToUtf8(said) + ")");
            return false;
        }
        built.pointCounts = block.pointCounts;
        // mental ray places what the shader builds at the instance's transform.
        for (const Point3& p : block.positions)
            built.points.push_back(found->instanceTM.PointTransform(p));
        if (sameAs) {
            WorldStrands source;
            if (!WorldStrandsOf(sameAs, time, source)) {
                error = "'" + std::string(sameAs->GetName()) + "' holds no strands";
                return false;
            }
            const std::string difference = FirstDifference(built, source);
            if (!difference.empty()) {
                error = "the strands mental ray builds are not those of '" + std::string(sameAs->GetName()) +
                        "' in world space: " + difference;
                return false;
            }
        }
        render.End(time);
    }
    return SaveWorldStrands(built, time, path, error);
}

namespace {

// "'Name' at t: s strands, p points, box (x0 y0 z0)-(x1 y1 z1)".
std::string SummaryOf(INode* node, IHair* hair, int time)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(3);
    // A block of points at a time, blocks on the loop's threads: at a million hairs a whole copy
    // costs more than the box.
    constexpr int32_t block = 1 << 16;
    // Of equal values the first taken is kept.
    struct Box {
        float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
        bool found[3] = {false, false, false};
        void Take(int k, float lowest, float highest)
        {
            low[k] = found[k] ? std::min(low[k], lowest) : lowest;
            high[k] = found[k] ? std::max(high[k], highest) : highest;
            found[k] = true;
        }
    };
    const int32_t count = std::max(hair->GetVertexCount(), 0);
    const uint32_t blocks = static_cast<uint32_t>((static_cast<int64_t>(count) + block - 1) / block);
    std::vector<Box> boxes(blocks);
    Tavrin::ParallelFor(blocks, [&](uint32_t begin, uint32_t end) {
        std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(std::min(count, block)));
        for (uint32_t b = begin; b < end; ++b) {
            const int32_t first = static_cast<int32_t>(b) * block;
            const int32_t n = std::min(block, count - first);
            hair->GetVertices(first, n, points.data(), IHair::CoordinateSpace::Object);
            // NaN is passed over. An axis at a time, kept in locals: the same minimum and
            // maximum, in the same order, without a branch on the box per value.
            for (int k = 0; k < 3; ++k) {
                int32_t i = 0;
                while (i < n && std::isnan(points[static_cast<size_t>(i)][k]))
                    ++i;
                if (i == n)
                    continue;
                float lowest = points[static_cast<size_t>(i)][k], highest = lowest;
                for (++i; i < n; ++i) {
                    const float v = points[static_cast<size_t>(i)][k];
                    if (!std::isnan(v)) {
                        lowest = std::min(lowest, v);
                        highest = std::max(highest, v);
                    }
                }
                boxes[b].Take(k, lowest, highest);
            }
        }
    });
    Box whole;
    for (const Box& box : boxes)
        for (int k = 0; k < 3; ++k)
            if (box.found[k])
                whole.Take(k, box.low[k], box.high[k]);
    // A first point not a number leaves the box not a number, as a running minimum started
    // from it does.
    if (count > 0) {
        Tavrin::Geometry::Vector3 first(0.0f);
        hair->GetVertices(0, 1, &first, IHair::CoordinateSpace::Object);
        for (int k = 0; k < 3; ++k)
            if (std::isnan(first[k]))
                whole.low[k] = whole.high[k] = first[k];
    }
    text << "kvmax: '" << node->GetName() << "' at " << time << ": " << hair->GetStrandCount() << " viewport strands, " << count
         << " points, box (" << whole.low[0] << ' ' << whole.low[1] << ' ' << whole.low[2] << ")-(" << whole.high[0] << ' '
         << whole.high[1] << ' ' << whole.high[2] << ")\n";
    return text.str();
}

NodeStrands StrandsOf(INode* node, IHair* hair)
{
    NodeStrands strands;
    strands.name = node->GetName();
    strands.pointCounts.assign(static_cast<size_t>(std::max(hair->GetStrandCount(), 0)), 0);
    if (!strands.pointCounts.empty())
        hair->GetStrandPointCounts(0, static_cast<int32_t>(strands.pointCounts.size()), strands.pointCounts.data());
    // A block at a time, so that no second copy of every point is made.
    constexpr int32_t block = 1 << 16;
    const int32_t count = std::max(hair->GetVertexCount(), 0);
    strands.coordinates.reserve(3 * static_cast<size_t>(count));
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(std::min(count, block)));
    for (int32_t first = 0; first < count; first += block) {
        const int32_t n = std::min(block, count - first);
        hair->GetVertices(first, n, points.data(), IHair::CoordinateSpace::Object);
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                strands.coordinates.push_back(points[static_cast<size_t>(i)][k]);
    }
    return strands;
}

}  // namespace

void TakeEvaluatedStrands(INode* node, Object* evaluated, int time, std::string& summary, std::vector<NodeStrands>* fingerprint)
{
    IHair* hair = HairOfObject(evaluated);
    if (!hair)
        return;
    summary += SummaryOf(node, hair, time);
    if (fingerprint)
        fingerprint->push_back(StrandsOf(node, hair));
}

std::string StrandsFingerprintDifference(const std::vector<NodeStrands>& saved, const std::vector<NodeStrands>& again)
{
    for (size_t n = 0; n < std::max(saved.size(), again.size()); ++n) {
        if (n >= again.size())
            return "no strands in '" + saved[n].name + "' read back";
        if (n >= saved.size())
            return "strands in '" + again[n].name + "' read back, which the saved scene did not have";
        const NodeStrands& a = saved[n];
        const NodeStrands& b = again[n];
        if (a.name != b.name)
            return "strands in '" + b.name + "' read back where the saved scene had '" + a.name + "'";
        const std::string in = "in '" + a.name + "' ";
        if (a.pointCounts.size() != b.pointCounts.size())
            return in + std::to_string(b.pointCounts.size()) + " strands read back against " + std::to_string(a.pointCounts.size()) +
                   " saved";
        size_t d = 0;
        for (size_t s = 0; s < a.pointCounts.size(); ++s) {
            const std::string strand = in + "strand " + std::to_string(s);
            if (a.pointCounts[s] != b.pointCounts[s])
                return strand + " has " + std::to_string(b.pointCounts[s]) + " points read back against " +
                       std::to_string(a.pointCounts[s]) + " saved";
            for (int32_t k = 0; k < a.pointCounts[s]; ++k, d += 3) {
                if (d + 3 > a.coordinates.size() || d + 3 > b.coordinates.size())
                    return strand + ": the points end before it";
                const float* p = &a.coordinates[d];
                const float* q = &b.coordinates[d];
                if (SamePoint(q[0], q[1], q[2], p[0], p[1], p[2]))
                    continue;
                const auto text = [](const float* c) {
                    std::ostringstream out;
                    out << '(' << c[0] << ' ' << c[1] << ' ' << c[2] << ')';
                    return out.str();
                };
                std::ostringstream distance;
                // Not std::hypot: its three-argument form gives 0 for a difference not a number.
                double squares = 0.0;
                for (int c = 0; c < 3; ++c)
                    squares += (static_cast<double>(q[c]) - p[c]) * (static_cast<double>(q[c]) - p[c]);
                distance << std::sqrt(squares);
                return strand + " point " + std::to_string(k) + " is " + distance.str() + " away: " + text(q) +
                       " read back against " + text(p) + " saved";
            }
        }
    }
    return {};
}

std::string RenderedStrandsDifference(INode* node, INode* other, int time)
{
    RenderSession render(*GetCOREInterface());
    render.Begin(time);
    WorldStrands mine, theirs;
    if (!WorldStrandsOf(node, time, mine, true))
        return "'" + std::string(node->GetName()) + "' holds no strands";
    if (!WorldStrandsOf(other, time, theirs, true))
        return "'" + std::string(other->GetName()) + "' holds no strands";
    return FirstDifference(mine, theirs);
}

}  // namespace kvmax

/*
 * Replaces a spline shape on the modifier stack with a new guides object whose straight guides are
 * rooted along the splines. ModifyObject guards Evaluate, which reads the settings, collects the
 * splines, has BuildGuidesOnSplines fill the new object's guides and puts that object on the stack
 * as its last step. Validity narrows along the same path, from the input object through the
 * parameter reads to the output's channels. The length curve is held in diagrams[0] and stored in
 * the parameter block: the constructor saves it there, and Clone loads it back. The block
 * description has to exist before a parameter block is made from it.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesonsplinemodifier.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "nativetools/assert.h"
#include "nativetools/random.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesonspline_detail {

using M = GuidesOnSplineModifier;

// The rows follow the method values that BuildGuidesOnSplines tests: 0 even, 1 random, 2 one root
// per knot.
constexpr MethodToolbarButton kSplineMethodButtons[] = {
    {17760, 0, 3, L"Uniform Distribution"},
    {17761, 1, 4, L"Random Distribution"},
    {17762, 2, 5, L"Hair at Knots/Vertices"},
};

// Ties toolbar control 1170 of the distribution rollout to the method parameter, which therefore
// has no spinner in the block description.
constexpr MethodToolbar kSplineToolbar = {1170, M::Parameter_Method, kSplineMethodButtons,
                                          static_cast<int>(std::size(kSplineMethodButtons))};

// The curve windows belong to the modifier, not to the rollout, so the rollout has to close them
// when it goes away.
class SplineGuidesDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, UINT_PTR, INT_PTR) override
    {
        IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
        // The owner is reached through the block and cast, because the procedure is one static
        // object shared by all modifiers and keeps no modifier of its own.
        if (message == WM_DESTROY && block)
            if (auto* user = dynamic_cast<CurveDiagramUser*>(block->GetOwner()))
                RunHostEntry("Guide generation rollout", [&] { user->CloseCurveWindows(); });
        return 0;
    }
};

// The constant 1 of a new modifier; the end knots are the curve type's phantoms.
const std::vector<CurveDiagramKnot> kConstantLengthKnots = {
    {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}};

// An exact test without tolerance: a very short tangent still holds a direction and must not be
// replaced.
bool IsZero(const Point3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

bool IsFinite(const Point3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The direction at s: ahead towards s + 0.01 while that stays on the spline, else back from
// s - 0.01, so the last roots keep the direction the spline ends in.
Point3 SplineTangent(Spline3D& spline, float s, const Point3& p)
{
    // At s = 0.5 this looks from 0.5 to 0.51; at s = 0.995 the point ahead would be 1.005, so it
    // looks back to 0.985 instead.
    const float ahead = s + 0.01f;
    Point3 t = ahead <= 1.0f ? spline.InterpCurve3D(ahead, PARAM_SIMPLE) - p : p - spline.InterpCurve3D(s - 0.01f, PARAM_SIMPLE);
    // Coincident points give a zero difference. If the look ahead failed, the look back is tried;
    // if that fails too, the caller falls back on the previous root's tangent.
    if (IsZero(t) || !IsFinite(t))
        t = ahead <= 1.0f ? p - spline.InterpCurve3D(s - 0.01f, PARAM_SIMPLE) : t;
    return t.Normalize();
}

}  // namespace guidesonspline_detail

namespace gos = guidesonspline_detail;

// Works in two passes: the strands are counted first so that the storage is sized once, then
// filled root by root. The strand and vertex indices run on across splines, so each strand owns
// the block of pointCount vertices after the previous one.
void BuildGuidesOnSplines(const std::vector<Spline3D*>& splines, const GuidesOnSplineSettings& settings,
                          const ICurve& lengthCurve, Guides& guides)
{
    // At least two points, or the step below would divide by zero.
    const int32_t pointCount = std::max<int32_t>(2, settings.pointCount);
    int64_t strandCount = 0;
    // Any other method value leaves the count at zero, and the fill loop then never starts.
    if (settings.method == 0 || settings.method == 1) {
        strandCount = static_cast<int64_t>(splines.size()) * std::max<int32_t>(0, settings.count);
    } else if (settings.method == 2) {
        for (Spline3D* spline : splines)
            strandCount += spline ? spline->KnotCount() : 0;
    }
    // Checked before the guides are touched and before the counts are cast to 32 bits. Three
    // splines with 50 roots of 10 points give 150 strands and 1500 vertices.
    if (strandCount * pointCount > std::numeric_limits<int32_t>::max())
        throw std::length_error("Too many guide points for one guides object");
    const auto n = static_cast<int32_t>(strandCount);

    guides.AllocateStrandData();
    guides.AllocateVertexData();
    guides.SetStrandCount(n);
    guides.SetVertexCount(n * pointCount);

    // Clamped before the unsigned cast, so a negative seed gives the same stream as seed 0.
    Tavrin::RandomGenerator random(Tavrin::RandomKey(4, 2, 0, static_cast<uint32_t>(std::max<int32_t>(0, settings.randomSeed))));
    // With 10 points the step is 1/9, so point 0 lies on the root and point 9 at the full length.
    const float step = 1.0f / static_cast<float>(pointCount - 1);
    std::vector<Vector3> points(static_cast<size_t>(pointCount));
    int32_t strand = 0;
    int32_t vertex = 0;
    for (size_t i = 0; i < splines.size() && strand < n; ++i) {
        random.Seek(static_cast<uint32_t>(i));
        Spline3D* spline = splines[i];
        const int32_t roots = settings.method == 2 ? (spline ? spline->KnotCount() : 0) : settings.count;
        // Curl, first side and last tangent start afresh for each spline. The X axis is the
        // tangent until a root yields a usable one, so lastTangent is never zero.
        float curlX = 0.0f;
        float curlY = 0.0f;
        float curlZ = 0.0f;
        Point3 firstSide;
        Point3 lastTangent(1.0f, 0.0f, 0.0f);
        for (int32_t k = 0; k < roots; ++k, ++strand) {
            guides.SetStrandTopology(strand, {vertex, pointCount});
            // One root alone sits at the spline's start.
            const float u = roots > 1 ? static_cast<float>(k) / static_cast<float>(roots - 1) : 0.0f;
            // Drawn for every method, though only the random one uses it. Skipping it elsewhere
            // would shift the later draws and change rotations and lengths whenever the method is
            // switched.
            const float r1 = random.NextUnitFloat();
            float s = u;
            Point3 p;
            if (spline) {
                if (settings.method == 1)
                    s = r1;
                // PARAM_SIMPLE gives each segment an equal share of 0 to 1, whatever its length,
                // so even spacing is even per segment. On an open spline with five knots, knot 2
                // lies at s = 0.5.
                p = settings.method == 2 ? spline->GetKnotPoint(k) : spline->InterpCurve3D(s, PARAM_SIMPLE);
            }
            Point3 tangent = spline ? gos::SplineTangent(*spline, s, p) : Point3();
            if (gos::IsZero(tangent) || !gos::IsFinite(tangent))
                tangent = lastTangent;
            lastTangent = tangent;
            Point3 side = (tangent ^ Point3(0.0f, 1.0f, 0.0f)).Normalize();
            // Along the Y axis the cross product vanishes: X is the side then.
            if (gos::IsZero(side))
                side = Point3(1.0f, 0.0f, 0.0f);
            // Keeps every side in the half space of the first one, so frames do not flip where the
            // spline turns back. A tangent along +X gives side +Z; a later one along -X gives -Z,
            // whose dot product of -1 turns it back to +Z.
            if (k == 0)
                firstSide = side;
            else if (DotProd(side, firstSide) < 0.0f)
                side = -side;

            Matrix3 frame;
            frame.SetFromToUp(p, p + side, tangent);
            // One draw per statement keeps the order X, Y, Z fixed. The rotations act in the
            // strand's own space, before the frame places it, and the unit draw is not centred, so
            // randomize only adds to the angle in its positive sense.
            frame.PreRotateX(settings.twist[0] + curlX + random.NextUnitFloat() * settings.randomize[0]);
            frame.PreRotateY(settings.twist[1] + curlY + random.NextUnitFloat() * settings.randomize[1]);
            frame.PreRotateZ(settings.twist[2] + curlZ + random.NextUnitFloat() * settings.randomize[2]);
            guides.SetStrandTransformDeprecated(strand, Tavrin::Plugins::ToMatrix34(frame));

            // With length 50 and randomness 0.2 the factor runs from 1 down to 0.8, giving 40 to
            // 50 before the curve scales it. The random part can only shorten a guide.
            const float length = settings.length * (1.0f - random.NextUnitFloat() * settings.lengthRandomness) * lengthCurve.Evaluate(s);
            for (int32_t l = 0; l < pointCount; ++l)
                points[static_cast<size_t>(l)] = Vector3(0.0f, 0.0f, static_cast<float>(l) * step * length);
            // The points lie on the local Z axis, so the guide's place and direction come entirely
            // from the transform set above.
            guides.SetVertices(vertex, pointCount, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Strand);

            // Added after use, so the first root of a spline has no curl. With curl 1.0, root 49
            // is turned by 0.49 radians.
            curlX += settings.curl[0] * 0.01f;
            curlY += settings.curl[1] * 0.01f;
            curlZ += settings.curl[2] * 0.01f;
            vertex += pointCount;
        }
    }
    // Both calls work from the finished strands and vertices, so they follow the loop.
    guides.ValidateVertexStrandIndices();
    guides.UpdateBoundingBox();
}

ParamBlockDesc2& GuidesOnSplineModifier::BlockDescription()
{
    // Static, because the description below keeps pointers to both procedures.
    static MethodToolbarDlgProc distributionProc(gos::kSplineToolbar, "Distribution rollout");
    static gos::SplineGuidesDlgProc guidesProc;
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, 147, 219, 4000, &distributionProc});
        d->AddMap({1, 185, 354, 4000, &guidesProc});
        d->AddMap({2, 508, 695, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_LengthDiagData, "lengthDiagData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        // The defaults from here on equal the initial values in GuidesOnSplineSettings; change
        // them together.
        d->AddParam(Parameter_Method, "method", TYPE_INT, P_ANIMATABLE, 106).Default(1).Range(0, 2);
        d->AddParam(Parameter_Count, "count", TYPE_INT, P_ANIMATABLE, 105)
            .Default(50).Range(1, 999999999).Spinner(EDITTYPE_INT, 1171, 1172, -1.0f);
        d->AddParam(Parameter_RandSeed, "randSeed", TYPE_INT, P_ANIMATABLE, 358)
            .Default(2).Range(1, 999999999).Spinner(EDITTYPE_INT, 1347, 1174, -1.0f);
        struct AngleRow {
            ParamID id;
            const char* name;
            int label;
            int edit;
            int spinner;
            float high;
        };
        const AngleRow angles[] = {
            {Parameter_TwistX, "twistX", 359, 1181, 1182, 3.14f}, {Parameter_TwistY, "twistY", 361, 1185, 1186, 3.14f},
            {Parameter_TwistZ, "twistZ", 362, 1187, 1188, 3.14f}, {Parameter_CurlX, "curlX", 360, 1183, 1184, 3.14f},
            {Parameter_CurlY, "curlY", 1189, 1189, 1190, 3.14f},  {Parameter_CurlZ, "curlZ", 1190, 1191, 1192, 3.14f},
            {Parameter_RandX, "randX", 1191, 1193, 1194, 6.28f},  {Parameter_RandY, "randY", 1195, 1195, 1198, 6.28f},
            {Parameter_RandZ, "randZ", 1196, 1196, 1197, 6.28f},
        };
        // The upper limit selects the lower one: 6.28 marks a randomize row, which runs from 0,
        // while twist and curl rows run from -3.14.
        for (const AngleRow& row : angles)
            d->AddParam(row.id, row.name, TYPE_FLOAT, P_ANIMATABLE, row.label)
                .Default(0.0f).Range(row.high > 4.0f ? 0.0f : -3.14f, row.high).Spinner(EDITTYPE_FLOAT, row.edit, row.spinner, -1.0f);
        d->AddParam(Parameter_Length, "length", TYPE_FLOAT, P_ANIMATABLE, 355)
            .Default(50.0f).Range(0.0f, 1e10f).Map(1).Spinner(EDITTYPE_FLOAT, 1177, 1178, -1.0f);
        d->AddParam(Parameter_LenRand, "lenRand", TYPE_FLOAT, P_ANIMATABLE, 356)
            .Default(0.2f).Range(0.0f, 1.0f).Map(1).Spinner(EDITTYPE_FLOAT, 1179, 1180, -1.0f);
        d->AddParam(Parameter_NumPts, "numPts", TYPE_INT, P_ANIMATABLE, 357)
            .Default(10).Range(2, 999999999).Map(1).Spinner(EDITTYPE_INT, 1175, 1176, -1.0f);
        return d;
    }();
    return *desc;
}

GuidesOnSplineModifier::GuidesOnSplineModifier(bool loading) : QtDiagramUserModifier<DefaultModifier>(1, false)
{
    // Builds the description first, since MakeAutoParamBlocks below creates this modifier's block
    // from what is registered with the class descriptor.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_LengthDiagData, 1141, 2, -1);
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    // A loaded or cloned modifier brings its own curve, so only a new one gets the constant curve,
    // which is then written to the block.
    if (!loading && parameterBlock) {
        diagrams[0].SetKnots(gos::kConstantLengthKnots, false);
        diagrams[0].SetSelectedKnot(-1);
        SaveAllDiagrams();
    }
}

GuidesOnSplineModifier::~GuidesOnSplineModifier() = default;

void GuidesOnSplineModifier::GetClassName(MSTR& name, bool) const { name = GetString(212); }

Class_ID GuidesOnSplineModifier::InputType() { return splineShapeClassID; }

GuidesOnSplineSettings GuidesOnSplineModifier::ReadSettings(TimeValue t, Interval& validity)
{
    GuidesOnSplineSettings s;
    IParamBlock2* block = parameterBlock;
    TAVRIN_CHECK_LOGIC(block != nullptr, "pblock != nullptr");
    block->GetValue(Parameter_Count, t, s.count, validity);
    block->GetValue(Parameter_Method, t, s.method, validity);
    block->GetValue(Parameter_RandSeed, t, s.randomSeed, validity);
    block->GetValue(Parameter_TwistX, t, s.twist[0], validity);
    block->GetValue(Parameter_TwistY, t, s.twist[1], validity);
    block->GetValue(Parameter_TwistZ, t, s.twist[2], validity);
    block->GetValue(Parameter_CurlX, t, s.curl[0], validity);
    block->GetValue(Parameter_CurlY, t, s.curl[1], validity);
    block->GetValue(Parameter_CurlZ, t, s.curl[2], validity);
    block->GetValue(Parameter_RandX, t, s.randomize[0], validity);
    block->GetValue(Parameter_RandY, t, s.randomize[1], validity);
    block->GetValue(Parameter_RandZ, t, s.randomize[2], validity);
    block->GetValue(Parameter_Length, t, s.length, validity);
    block->GetValue(Parameter_NumPts, t, s.pointCount, validity);
    block->GetValue(Parameter_LenRand, t, s.lengthRandomness, validity);
    return s;
}

void GuidesOnSplineModifier::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    // Remembered so that a failure can put it back. Evaluate assigns its output last, so the
    // branch below matters only if something fails after that assignment.
    Object* const input = os ? os->obj : nullptr;
    const bool done = RunHostEntry("Modifier evaluation", [&] { Evaluate(t, os); });
    if (!done && os && os->obj != input) {
        if (os->obj)
            os->obj->DeleteThis();
        os->obj = input;
    }
}

void GuidesOnSplineModifier::Evaluate(TimeValue t, ObjectState* os)
{
    TAVRIN_CHECK_LOGIC(os != nullptr && os->obj != nullptr, "os->obj != nullptr");
    // Starting from the input's validity makes the result expire with the shape as well as with
    // any animated parameter.
    Interval validity = os->obj->ObjectValidity(t);
    const GuidesOnSplineSettings settings = ReadSettings(t, validity);

    std::vector<Spline3D*> splines;
    // An input that is not a spline shape leaves the list empty, and the output is then a guides
    // object without strands.
    if (auto* shape = dynamic_cast<SplineShape*>(os->obj))
        for (int i = 0; i < shape->shape.splineCount; ++i)
            splines.push_back(shape->shape.GetSpline(i));

    GuidesObject* output = CreateGuidesObject();
    TAVRIN_CHECK_LOGIC(output != nullptr, "guidesObject != nullptr");
    // Until it is put on the stack the new object belongs to this method, so a failed build must
    // delete it before passing the exception on.
    try {
        BuildGuidesOnSplines(splines, settings, diagrams[0], output->GetOwnGuides());
    } catch (...) {
        output->DeleteThis();
        throw;
    }
    for (int channel : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
    os->obj = output;
}

RefResult GuidesOnSplineModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    // Changes of other references are ignored, and success is returned even if the handler failed.
    if (target == parameterBlock)
        RunHostEntry("Parameter change", [&] { OnParameterBlockChanged(message); });
    return REF_SUCCEED;
}

// Passing true keeps the constructor from writing the default curve into the copy. The diagrams
// are loaded last, after BaseClone has run.
ReferenceTarget* GuidesOnSplineModifier::Clone(RemapDir& remap)
{
    auto* clone = new GuidesOnSplineModifier(true);
    remap.AddEntry(this, clone);
    BaseClone(this, clone, remap);
    clone->LoadAllDPParams();
    return clone;
}

// The diagram windows are attached once editing has begun; EndEditParams undoes the two steps in
// reverse.
void GuidesOnSplineModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    BeginEditing(TableDescriptor(ClassRow), ip, flags, prev);
    AttachDiagramWindows();
}

void GuidesOnSplineModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    DetachDiagramWindows();
    EndEditing(TableDescriptor(ClassRow), ip, flags, next);
}

// The base call is qualified because an unqualified one would enter this override again without
// end.
void GuidesOnSplineModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, 0x40, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

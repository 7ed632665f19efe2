// Closest points of two segments, robust for parallel and degenerate ones: the minimum of the
// squared distance over the unit square of the two segment parameters.
typedef struct {
    Real s;
    Real t;
    int edge; // 0: s = 0, 1: s = 1, 2: t = 0, 3: t = 1
} SegmentEdgePoint;

Real GetClampedRoot(Real slope, Real h0, Real h1)
{
    if (h0 >= 0.0f)
        return 0.0f;
    if (h1 <= 0.0f)
        return 1.0f;
    const Real root = -h0 / slope;
    return root > 1.0f ? 0.5f : root;
}

Real SegmentEdgeQuotient(Real f, Real b)
{
    const Real q = f / b;
    return q >= 0.0f && q <= 1.0f ? q : 0.5f;
}

// The minimum at an end of the zero line of dR/ds: on the edges s = 0 and s = 1 along t.
float2 SegmentEndMinimum(SegmentEdgePoint end, Real c, Real G00, Real G01, Real G10, Real G11)
{
    if (end.edge == 0)
        return (float2)(0.0f, GetClampedRoot(c, G00, G01));
    if (end.edge == 1)
        return (float2)(1.0f, GetClampedRoot(c, G10, G11));
    return (float2)(end.s, end.t);
}

int SegmentClassify(Real value)
{
    return value <= 0.0f ? -1 : (value >= 1.0f ? 1 : 0);
}

void DistanceSegmentSegment(DistanceQueryResult* result, Vector3r P0, Vector3r P1, Vector3r Q0, Vector3r Q1)
{
    const Vector3r u = P1 - P0;
    const Vector3r v = Q1 - Q0;
    const Vector3r w = P0 - Q0;
    const Real a = dot(u, u), b = dot(u, v), c = dot(v, v), d = dot(u, w), e = dot(v, w);
    const Real F00 = d, F10 = d + a, F01 = d - b, F11 = d + a - b;
    const Real G00 = -e, G10 = -e - b, G01 = -e + c, G11 = -e - b + c;

    Real s = 0.0f, t = 0.0f;
    if (a > 0.0f && c > 0.0f) {
        const Real s0 = GetClampedRoot(a, F00, F10);
        const Real s1 = GetClampedRoot(a, F01, F11);
        const int class0 = SegmentClassify(s0), class1 = SegmentClassify(s1);
        if (class0 == -1 && class1 == -1) {
            s = 0.0f;
            t = GetClampedRoot(c, G00, G01);
        } else if (class0 == 1 && class1 == 1) {
            s = 1.0f;
            t = GetClampedRoot(c, G10, G11);
        } else {
            const SegmentEdgePoint onEdge0 = {0.0f, SegmentEdgeQuotient(F00, b), 0};
            const SegmentEdgePoint onEdge1 = {1.0f, SegmentEdgeQuotient(F10, b), 1};
            const SegmentEdgePoint onEdge2 = {s0, 0.0f, 2};
            const SegmentEdgePoint onEdge3 = {s1, 1.0f, 3};
            SegmentEdgePoint first, second;
            if (class0 == -1) {
                first = onEdge0;
                second = class1 == 0 ? onEdge3 : onEdge1;
            } else if (class0 == 0) {
                first = onEdge2;
                second = class1 == -1 ? onEdge0 : (class1 == 0 ? onEdge3 : onEdge1);
            } else {
                first = onEdge1;
                second = class1 == 0 ? onEdge3 : onEdge0;
            }
            const Real delta = second.t - first.t;
            const Real h0 = delta * (-b * first.s + c * first.t - e);
            float2 st;
            if (h0 >= 0.0f) {
                st = SegmentEndMinimum(first, c, G00, G01, G10, G11);
            } else {
                const Real h1 = delta * (-b * second.s + c * second.t - e);
                if (h1 <= 0.0f) {
                    st = SegmentEndMinimum(second, c, G00, G01, G10, G11);
                } else {
                    const Real z = clamp(h0 / (h0 - h1), 0.0f, 1.0f);
                    st = (float2)((1.0f - z) * first.s + z * second.s, (1.0f - z) * first.t + z * second.t);
                }
            }
            s = st.x;
            t = st.y;
        }
    } else if (a > 0.0f) {
        s = GetClampedRoot(a, F00, F10);
    } else if (c > 0.0f) {
        t = GetClampedRoot(c, G00, G01);
    }

    result->closest[0] = (1.0f - s) * P0 + s * P1;
    result->closest[1] = (1.0f - t) * Q0 + t * Q1;
    result->parameter[0] = s;
    result->parameter[1] = t;
    result->distance = distance(result->closest[0], result->closest[1]);
}

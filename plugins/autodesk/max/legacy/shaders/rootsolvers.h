#pragma once
// Real roots of quadratics and cubics for the hair shaders' scattering-angle inversion. The function
// objects live on the caller's stack, one per solve; nothing is allocated.

class NONLINEAR_FUNCTION {
public:
    virtual double Evaluate(double x) const;
    virtual double Derivative(double x) const;

protected:
    ~NONLINEAR_FUNCTION() = default;
};

// a x^2 + b x + c. Solve sets count (-1 when every x solves it) and r1 <= r2.
class QUADRATIC : public NONLINEAR_FUNCTION {
public:
    QUADRATIC(double a, double b, double c);
    double Evaluate(double x) const override;
    void Solve();

    double a, b, c;
    int count = 0;
    double r1 = 0.0, r2 = 0.0;
};

// a x^3 + b x^2 + c x + d.
class CUBIC : public NONLINEAR_FUNCTION {
public:
    CUBIC(double a, double b, double c, double d);
    double Evaluate(double x) const override;
    double Derivative(double x) const override;
    // The distinct roots in [lo, hi], ascending; slots beyond count hold 0.
    void FindRootsInRange(double lo, double hi);

    double a, b, c, d;
    int count = 0;
    double r0 = 0.0, r1 = 0.0, r2 = 0.0;
    double tolerance = 1e-14;
};

struct RootSearchState {
    int iterations = 0;
    int limit = 1000000;
    double tolerance = 1e-14;
};

// One root in [lo, hi] where f changes sign (or is 0 at an end): secant steps inside the bracket,
// bisection otherwise. Answers 0 when the iteration limit is reached.
double BracketRoot(RootSearchState& state, const NONLINEAR_FUNCTION& f, double lo, double hi);

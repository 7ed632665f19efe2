#pragma once
// Atmospherics: effects the renderer asks per camera ray, with the camera-space segment the ray
// crossed (from the near range to what it hit, or to the far range), to change the colour and
// transparency seen along it. Called from every render thread at once.

#include <vector>

#include "platform/max/maps/shadecontext.h"
#include "platform/max/render/effect.h"
#include "platform/max/render/specialfx.h"
#include "platform/max/values/strings.h"

class AtmosParamDlg {
public:
    virtual ~AtmosParamDlg() = default;
    virtual void DeleteThis() { delete this; }
};

class Atmospheric : public SpecialFX {
public:
    SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
    virtual MSTR GetName() { return MSTR(); }
    virtual void Update(TimeValue t, Interval& valid) { (void)t, (void)valid; }
    virtual AtmosParamDlg* CreateParamDialog(IRendParams* ip) { (void)ip; return nullptr; }
    virtual BOOL SetDlgThing(AtmosParamDlg* dlg) { (void)dlg; return FALSE; }
    // The ray from p0 to p1 (camera space); isBG when it hit nothing.
    virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                       BOOL isBG = FALSE) = 0;
    // Gizmos the atmospheric is bound to.
    virtual int NumGizmos() { return 0; }
    virtual INode* GetGizmo(int i) { (void)i; return nullptr; }
    virtual void DeleteGizmo(int i) { (void)i; }
    virtual void AppendGizmo(INode* node) { (void)node; }
    virtual BOOL OKGizmo(INode* node) { (void)node; return FALSE; }
    virtual void EditGizmo(INode* node) { (void)node; }
    virtual void InsertGizmo(int i, INode* node) { (void)i, (void)node; }
};

// The render's atmospherics, held as references, asked in order.
class AtmosphereList : public ReferenceMaker {
public:
    ~AtmosphereList() override;
    int NumRefs() override { return static_cast<int>(atmospheres_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    void Append(Atmospheric* atmosphere);
    // Drops every atmospheric (one nothing else refers to is freed).
    void Clear();
    int Count() const { return static_cast<int>(atmospheres_.size()); }
    Atmospheric* Get(int i) const;

private:
    std::vector<Atmospheric*> atmospheres_;
};

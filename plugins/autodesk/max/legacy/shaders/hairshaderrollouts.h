#pragma once
// The hair shaders' rollouts in the Standard material's panel: colour swatches, spinners and map
// buttons bound to the shader's values and the material's opacity, and a graph of the shader's
// highlight curve. One design for the three shaders; the layout says which controls each has.

#include <vector>

#include "platform/max/customui/hostgdi.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/mtledit/texdadmgr.h"
#include "platform/max/values/color.h"

class IColorSwatch;
class ICustButton;
class IMtlParams;
class ISpinnerControl;
class KavrHairShader;

struct HairRolloutSwatch {
    int id;
    int titleString;
    ParamID param;
};

// A spinner of the material's opacity (in percent) rather than of a shader value.
inline constexpr ParamID kOpacitySpinner = -1;

struct HairRolloutSpinner {
    int edit;
    int spinner;
    ParamID param;
    float low, high, scale;
    bool autoScale;
};

struct HairRolloutMapButton {
    int id;
    int channel;
};

struct HairRolloutLayout {
    int templateId;
    int titleString;
    int graphId;
    std::vector<HairRolloutSwatch> swatches;
    std::vector<HairRolloutSpinner> spinners;
    std::vector<HairRolloutMapButton> mapButtons;
};

class KavrHairShaderDlg : public ShaderParamDlg {
public:
    ~KavrHairShaderDlg() override;

    Class_ID ClassID() override;
    void SetThing(ReferenceTarget* thing) override;
    ReferenceTarget* GetThing() override;
    void SetThings(StdMat2* material, Shader* shader) override;
    StdMat2* GetMtl() override { return pMtl; }
    Shader* GetShader() override;
    void SetTime(TimeValue t) override;
    void ReloadDialog() override;
    void UpdateDialog(ParamID changed) override;
    void DeleteThis() override { delete this; }
    void ActivateDlg(BOOL on) override { isActive = on; }
    HWND GetHWnd() override { return hRollup; }
    int FindSubTexFromHWND(HWND window) override;
    void LoadDialog(int draw) override;
    void UpdateOpacity() override;
    void UpdateMapButtons() override;

    INT_PTR PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HiliteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The shader's highlight curve, symmetric about the rectangle's middle, in a sunken frame.
    static void DrawHilite(HDC dc, const RECT& rect, Shader* shader);
    void UpdateHilite();
    void UpdateColSwatches();
    const HairRolloutLayout& Layout() const { return layout_; }

    KavrHairShader* pShader = nullptr;
    StdMat2* pMtl = nullptr;
    HPALETTE hOldPal = nullptr;
    HWND hwMtlEdit = nullptr;
    IMtlParams* imp = nullptr;
    HWND hwHilite = nullptr;
    HWND hRollup = nullptr;
    TimeValue curTime = 0;
    int valid = 0;
    int isActive = 0;
    // By the layout's order; null until the dialog opens.
    std::vector<IColorSwatch*> swatches;
    std::vector<ISpinnerControl*> spinners;
    std::vector<ICustButton*> mapButtons;
    TexDADMgr dadMgr;

protected:
    KavrHairShaderDlg(const HairRolloutLayout& layout, HWND editor, IMtlParams* params);
    // The shader's current colour of swatch index, and its setter.
    virtual Color SwatchColour(int index) = 0;
    virtual void SetSwatchColour(int index, const Color& c, TimeValue t) = 0;
    // The shader value of spinner index as the rollout shows it, and its setter.
    virtual float SpinnerValue(int index) = 0;
    virtual void SetSpinnerValue(int index, float value, TimeValue t) = 0;

private:
    bool HasKey(ParamID param) const;
    int OpacityIndex() const;

    const HairRolloutLayout& layout_;
};

class KavrCheapDlg final : public KavrHairShaderDlg {
public:
    KavrCheapDlg(HWND editor, IMtlParams* params);
    static const HairRolloutLayout& Description();

protected:
    Color SwatchColour(int index) override;
    void SetSwatchColour(int index, const Color& c, TimeValue t) override;
    float SpinnerValue(int index) override;
    void SetSpinnerValue(int index, float value, TimeValue t) override;
};

class KavrTranslucentDlg final : public KavrHairShaderDlg {
public:
    KavrTranslucentDlg(HWND editor, IMtlParams* params);
    static const HairRolloutLayout& Description();

protected:
    Color SwatchColour(int index) override;
    void SetSwatchColour(int index, const Color& c, TimeValue t) override;
    float SpinnerValue(int index) override;
    void SetSpinnerValue(int index, float value, TimeValue t) override;
};

class KavrExpensiveDlg final : public KavrHairShaderDlg {
public:
    KavrExpensiveDlg(HWND editor, IMtlParams* params);
    static const HairRolloutLayout& Description();

protected:
    Color SwatchColour(int index) override;
    void SetSwatchColour(int index, const Color& c, TimeValue t) override;
    float SpinnerValue(int index) override;
    void SetSpinnerValue(int index, float value, TimeValue t) override;
};

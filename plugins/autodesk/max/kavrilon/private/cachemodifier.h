#pragma once
// "Kv Strand Cache": records the strands flowing into it (counts and object-space points) into its
// block, which the scene keeps, and puts the recording back into a new hair object once nothing
// flows in any more.

#include <map>
#include <memory>
#include <string>

#include "operators/shaping/rendersettings.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Kavrilon {
class HairCache;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID CacheModifierClassId(0x7CF7496B, 0x4A0DE0B4);

class CacheModifier : public CurveStrandModifier,
                      public KavrChanUserMod,
                      public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                      public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandCount = 0,
        Parameter_PointsPerStrandCount = 1,
        Parameter_Vertices = 2,
    };
    enum : int { IDD_CACHE = 500 };
    static constexpr int ClassRow = 53;

    explicit CacheModifier(bool loading = false);
    ~CacheModifier() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool isRendering, bool invalidate) override;
    // None of its parameters is animatable: the block's rule without reading a recording of a
    // million points value by value.
    Interval LocalValidity(TimeValue t) override;

    const Tavrin::Plugins::Kavrilon::HairCache& GetCache() const { return *cache_; }

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    void LoadCache();
    void StoreCache();

    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairCache> cache_;
    bool needsLoad_ = true;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#include "plugins/autodesk/max/kavrilon/private/alembicexport.h"

#include <cmath>
#include <memory>
#include <string>

#include "alembic/alembicexporter.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/core/inode.h"
#include "platform/max/values/interval.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

using Tavrin::Plugins::Kavrilon::AlembicExporter;
using Tavrin::Plugins::Kavrilon::RenderNotifier;

// The render version for the export's length, unless a render is already on.
class RenderVersion {
public:
    explicit RenderVersion(bool wanted) : switched_(wanted && !RenderNotifier::IsRenderingScene())
    {
        if (switched_)
            RenderNotifier::SetRenderingScene(true, true);
    }
    ~RenderVersion()
    {
        if (switched_)
            RenderNotifier::SetRenderingScene(false, true);
    }
    RenderVersion(const RenderVersion&) = delete;
    RenderVersion& operator=(const RenderVersion&) = delete;

private:
    bool switched_;
};

}  // namespace

bool ExportNodesToAlembic(const KvAlembicExportSettings& settings, const std::vector<INode*>& nodes)
{
    AlembicExporter::Parameters p;
    p.filePath = settings.filePath;
    p.version = kVersionText;
    p.host = "3ds Max";
    p.format = settings.backEnd;
    p.upDirection = settings.applyUpAxisTransform ? Tavrin::Plugins::Kavrilon::GetUpDirectionXform(2, settings.upAxis)
                                                  : Geometry::Matrix34::Identity();
    p.exportVelocities = settings.exportVelocities;
    const int ticksPerFrame = GetTicksPerFrame();
    p.frameDuration = static_cast<float>(ticksPerFrame) / static_cast<float>(TIME_TICKSPERSEC);
    p.motionCenter = settings.motionCenter;
    p.motionLength = settings.motionLength;
    // The exporter is done with one node's hair before it asks for the next.
    p.getNodeState = [](void* node, double seconds, float, bool&) {
        AlembicExporter::AlembicNodeState state;
        auto* n = static_cast<INode*>(node);
        const auto t = static_cast<TimeValue>(std::lround(seconds * TIME_TICKSPERSEC));
        Object* object = n->EvalWorldState(t).obj;
        state.hair = object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(HairInterfaceId)) : nullptr;
        state.transform = ToMatrix34(n->GetObjectTM(t));
        return state;
    };
    std::vector<AlembicExporter::ExportNode> exported;
    for (INode* node : nodes)
        exported.push_back({std::shared_ptr<void>(node, [](void*) {}), Utf8ToUtf16(node->GetName()), {}});
    std::vector<double> seconds;
    for (int frame = settings.startFrame; frame <= settings.endFrame; ++frame)
        seconds.push_back(static_cast<double>(frame) * ticksPerFrame / TIME_TICKSPERSEC);
    const RenderVersion render(settings.renderVersion);
    return AlembicExporter::Export(p, exported, seconds);
}

void InstallAlembicExport()
{
    SetAlembicExportFunction(&ExportNodesToAlembic);
    AlembicExporter::SetMessageHandler([](const std::string& text) {
        TAVRIN_LOG_ERROR("{}", text);
        ShowMessage(text);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

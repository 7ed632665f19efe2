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
#include "plugins/autodesk/max/services/frameticks.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {
// Not a using-declaration: this namespace has an AlembicExporter of its own, the File menu's.
using StrandArchiveExporter = Tavrin::Plugins::Kavrilon::AlembicExporter;
using Tavrin::Plugins::Kavrilon::RenderNotifier;
}  // namespace

RenderVersionScope::RenderVersionScope(bool wanted) : switched_(wanted && !RenderNotifier::IsRenderingScene())
{
    if (switched_)
        RenderNotifier::SetRenderingScene(true, true);
}

RenderVersionScope::~RenderVersionScope()
{
    if (switched_)
        RenderNotifier::SetRenderingScene(false, true);
}

bool ExportNodesToAlembic(const KvAlembicExportSettings& settings, const std::vector<INode*>& nodes)
{
    if (!FrameRangeFitsTicks("Alembic export", settings.startFrame, settings.endFrame))
        return false;
    StrandArchiveExporter::Parameters p;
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
    ProgressGuard* shown = nullptr;
    bool cancelled = false;
    p.getNodeState = [&shown, &cancelled](void* node, double seconds, float done, bool& cancel) {
        if (shown && shown->IsCancelled())
            cancel = cancelled = true;
        else if (shown)
            shown->Update(static_cast<int>(done * 100.0f));
        StrandArchiveExporter::AlembicNodeState state;
        auto* n = static_cast<INode*>(node);
        const auto t = static_cast<TimeValue>(std::lround(seconds * TIME_TICKSPERSEC));
        Object* object = n->EvalWorldState(t).obj;
        state.hair = object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(HairInterfaceId)) : nullptr;
        state.transform = ToMatrix34(n->GetObjectTM(t));
        return state;
    };
    std::vector<StrandArchiveExporter::ExportNode> exported;
    for (INode* node : nodes)
        exported.push_back({std::shared_ptr<void>(node, [](void*) {}), Utf8ToUtf16(node->GetName()), {}});
    std::vector<double> seconds;
    for (int frame = settings.startFrame; frame <= settings.endFrame; ++frame)
        seconds.push_back(static_cast<double>(frame) * ticksPerFrame / TIME_TICKSPERSEC);
    const RenderVersionScope render(settings.renderVersion);
    ProgressGuard progress("Exporting Alembic archive", [&](ProgressGuard& guard) {
        shown = &guard;
        const bool written = StrandArchiveExporter::Export(p, exported, seconds);
        shown = nullptr;
        return written;
    });
    // The archive keeps what was written before the cancel; the export itself did not succeed.
    if (cancelled)
        TAVRIN_LOG_WARNING("The Alembic export to {} was cancelled", Utf16ToUtf8(settings.filePath));
    return progress.Succeeded() && !cancelled;
}

void InstallAlembicExport()
{
    SetAlembicExportFunction(&ExportNodesToAlembic);
    StrandArchiveExporter::SetMessageHandler([](const std::string& text) {
        TAVRIN_LOG_ERROR("{}", text);
        ShowMessage(text);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

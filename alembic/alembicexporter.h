#pragma once
// Strands of hair nodes, sampled at a list of times, into one Alembic archive: one linear curves
// object per node below the top object, extra strand data as user properties of the curves.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IHair;

class AlembicExporter {
public:
    struct AlembicNodeState {
        IHair* hair = nullptr;  // null: nothing to write at this time
        void* userData = nullptr;  // never read here
        Matrix34 transform = Matrix34::Identity();
        std::shared_ptr<void> keepAlive;
    };

    using NodeStateCallback = std::function<AlembicNodeState(void* node, double seconds, float progress, bool& cancel)>;

    struct Parameters {
        std::wstring filePath;
        std::string version;
        std::string host;  // the program writing, added to the application text when given
        std::string description;
        int32_t format = 0;  // 0 Ogawa, 1 HDF5
        Matrix34 upDirection = Matrix34::Identity();
        bool applyNodeTransform = true;
        bool exportTextureCoordinates = true;
        bool exportWidths = true;
        bool exportChannels = true;
        bool exportStrandIds = true;
        bool exportStrandGroups = true;
        bool exportVelocities = false;
        float frameDuration = 0.0f;  // seconds
        float motionCenter = 0.0f;   // frames from the sample time
        float motionLength = 0.5f;   // frames
        const std::vector<int32_t>* vertexChannels = nullptr;
        const std::vector<int32_t>* strandChannels = nullptr;
        NodeStateCallback getNodeState;
    };

    struct ExportNode {
        std::shared_ptr<void> node;
        std::wstring name;
        std::vector<uint32_t> samplePositions;  // indexes into the times; empty means all
    };

    // False, with an Error and no file written over, for a refused format, no times, a sample
    // position past the times, or an archive that cannot be created or written. True after a cancel.
    static bool Export(Parameters& parameters, const std::vector<ExportNode>& nodes, const std::vector<double>& times);

    // Where "Unable to create abc file" goes; the host installs its message box, the default logs.
    static void SetMessageHandler(std::function<void(const std::string&)> handler);
};

// The quarter turn carrying the fromAxis direction (0 X, 1 Y, 2 Z) onto the positive toAxis one.
Matrix34 GetUpDirectionXform(int32_t fromAxis, int32_t toAxis);

}  // namespace Tavrin::Plugins::Kavrilon

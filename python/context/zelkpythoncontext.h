#pragma once
// The context of a simulation script: the parameters it declares, the solver it keeps (made and
// published to it when it made none), the simulator it drives and the state capture the host hands
// it, and the per-frame call of its Evaluate.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/native/profilecurve.h"
#include "hair/curvediagramdata.h"
#include "python/context/pythoncontext.h"
#include "python/simulation/zelkdatagenerator.h"
#include "python/simulation/zelkhairsimulator.h"
#include "python/zelkclient.h"

struct _object;

namespace Tavrin::Plugins::Kavrilon {

// The meshes a data-generator parameter reads and the generator over them; only the generator
// reaches the script. The host refills the meshes from the parameter's nodes before each frame.
struct ZelkDataGeneratorContainer {
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes;
    ZelkDataGenerator generator;
};

class ZelkPythonContext : public PythonContext {
public:
    enum InputParameterType : int32_t {
        Int = 0,
        Float = 1,
        Bool = 2,
        String = 3,
        DataGenerator = 4,
        Enum = 5,
        ChannelSelector = 6,
        RampCurve = 7,
        Time = 8,
        Group = 9,
        Separator = 10,
        Invalid = 11,
    };

    // One script parameter; copies share the data generator and the curve.
    struct InputParameter {
        InputParameterType type = Invalid;
        std::string name;
        float f = 0.0f;
        int32_t i = 0;
        bool b = false;
        std::string s;
        std::shared_ptr<ZelkDataGeneratorContainer> dataGenerator;
        std::vector<std::string> enumNames;
        std::shared_ptr<Tavrin::Kavrilon::IFunction<float, float>> curve;
        std::vector<Tavrin::Kavrilon::CurveDiagramKnot> knots;
        int32_t rangeCount = 0;
        float minimum = 0.0f;
        float maximum = 0.0f;
    };

    // The script's Evaluate, parameter collection and the dictionary refilled every frame.
    struct PythonObjects;
    struct PythonObjectsDeleter {
        void operator()(PythonObjects* objects) const;
    };

    ZelkPythonContext();
    ~ZelkPythonContext() override;

    void Reset() override;
    bool IsInitialized() const override;
    bool InitializePythonObjects() override;

    // Rebuilds the parameter list from the script's collection; bad entries are logged and dropped.
    void CreateParametersFromPythonTuple();
    // One entry of the collection (a tuple, or None), borrowed; throws on a failed conversion.
    InputParameter ParseParameterType(_object* entry);
    int32_t GetParameterIndex(const std::string& name) const;
    // Stores the value of record index in the parameter dictionary; the caller holds the GIL.
    void SetParameterPythonObjects(uint32_t index);

    // Calls the script's Evaluate(simulator, time, reset, changed, parameters, capture); false on any
    // failure (logged).
    bool Evaluate(double seconds, bool reset, bool changed);

    bool HasSolver() const { return solver_ != nullptr; }
    std::vector<InputParameter>& GetParameters() { return parameters_; }
    const std::vector<InputParameter>& GetParameters() const { return parameters_; }
    ZelkHairSimulator& GetSimulator() { return simulator_; }
    const std::shared_ptr<Tavrin::Zelk::Solver>& GetSolver() const { return solver_; }
    const std::shared_ptr<Tavrin::Zelk::CaptureHandle>& GetStateCapture() const { return stateCapture_; }
    void SetStateCapture(std::shared_ptr<Tavrin::Zelk::CaptureHandle> capture) { stateCapture_ = std::move(capture); }

protected:
    PythonObjects& GetPythonObjects() const { return *pythonObjects_; }

private:
    std::vector<InputParameter> parameters_;
    ZelkHairSimulator simulator_;
    std::shared_ptr<Tavrin::Zelk::Solver> solver_;
    std::shared_ptr<Tavrin::Zelk::CaptureHandle> stateCapture_;
    std::unique_ptr<PythonObjects, PythonObjectsDeleter> pythonObjects_;
};

}  // namespace Tavrin::Plugins::Kavrilon

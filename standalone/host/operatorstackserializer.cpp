/*
 * Writes a modifier stack as one record in two passes over the same operators. The first pass runs
 * each operator against a serializer with no record behind it, which fills shared tables of the
 * meshes and texture maps in use. The second writes those tables, meshes before textures, and then
 * each operator's type tag and parameters with the same tables at hand. Both passes go through one
 * helper that aims the shared parameter container at the operator and builds a fresh mapper for
 * it.
 */
#include "standalone/host/operatorstackserializer.h"

#include <typeindex>
#include <unordered_map>

#include "core/parametercontainer.h"
#include "nativetools/assert.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/paramserializer.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

namespace operatorstackserializer_detail {

struct OperatorType {
    int32_t id;
    const char* name;
    std::type_index paramsType;
};

// The ids belong to the record format (1-based positions), not to the operator library.
const std::vector<OperatorType>& OperatorTypes()
{
    using namespace Operators;
    // Built once, on first use. An operator whose parameter struct has no row here cannot be
    // recorded: the lookup gives a null name and Serialize fails its check.
    static const std::vector<OperatorType> types = {
        {1, "GuidesFromMesh", typeid(GuidesFromMeshParams)},   {2, "HairFromGuides", typeid(HairFromGuidesParams)},
        {3, "EditGuides", typeid(EditGuidesParams)},           {4, "MeshFromHair", typeid(MeshFromHairParams)},
        {5, "ChangeWidth", typeid(ChangeWidthParams)},         {6, "SurfaceComb", typeid(SurfaceCombParams)},
        {7, "Frizz", typeid(FrizzParams)},                     {8, "Curl", typeid(CurlParams)},
        {9, "Length", typeid(LengthParams)},                   {10, "Gravity", typeid(GravityParams)},
        {11, "GuideClustering", typeid(GuideClusteringParams)}, {12, "HairClustering", typeid(HairClusteringParams)},
        {13, "Symmetry", typeid(SymmetryParams)},              {14, "Detail", typeid(DetailParams)},
        {15, "GroundGuides", typeid(GroundGuidesParams)},
    };
    return types;
}

// Runs once per pass, so an operator's host parameters are read twice, each time through a new
// mapper.
void SerializeOperator(SerializeParameters& params, size_t i, Operators::ParamSerializer& serializer)
{
    ISerializableOperator* op = params.operators[i];
    // The cast gives null for a null operator as well as for one that is no parameter container,
    // so one check covers both.
    auto* operatorAsExternalParameterContainer = dynamic_cast<Core::ExternalParameterContainer*>(op);
    TAVRIN_CHECK_LOGIC(operatorAsExternalParameterContainer != nullptr);
    // One container serves the whole stack, so it must be aimed before the mapper reads; otherwise
    // tab, map and mesh reads would still go to the previous operator.
    params.extendedParameterContainer.Set(op);
    ParamStructMapper mapper(*operatorAsExternalParameterContainer, &params.extendedParameterContainer,
                             params.lengthScale, &params.triangleMeshCreator, i == 0 ? params.sourceObject : nullptr,
                             params.operatorContexts[i]);
    op->Serialize(mapper, serializer);
}

}  // namespace operatorstackserializer_detail

OperatorRecordType FindOperatorRecordType(const std::type_info& paramsType)
{
    for (const auto& type : operatorstackserializer_detail::OperatorTypes())
        if (type.paramsType == std::type_index(paramsType))
            return {type.id, type.name};
    return {0, nullptr};
}

void OperatorStackSerializer::Serialize(SerializeParameters& params)
{
    using operatorstackserializer_detail::SerializeOperator;
    TAVRIN_CHECK_LOGIC(params.recordSerializer.GetDirection() == Serialization::Direction::Serialization,
                       "params.recordSerializer.GetDirection() == "
                       "Serialization::IRecordSerializationProcessor::Direction::Serialization");
    // The two lists are walked with one index; a shorter context list would be read past its end.
    TAVRIN_CHECK_LOGIC(params.operators.size() == params.operatorContexts.size());
    Operators::SerializedObjectTables tables;
    // This pass has no processor to write to, so a mapping check that fails here leaves the record
    // untouched.
    Operators::ParamSerializer collect(nullptr, true, &tables);
    for (size_t i = 0; i < params.operators.size(); ++i)
        SerializeOperator(params, i, collect);

    Operators::ParamSerializer write(&params.recordSerializer, false, &tables);
    uint32_t meshCount = static_cast<uint32_t>(tables.meshes.ptrs.size());
    write.Process("meshes.length", meshCount);
    for (const Mesh* mesh : tables.meshes.ptrs) {
        TriangleMeshData data = params.triangleMeshDataReader.ReadTriangleMeshData(mesh);
        SerializeParams(data, write);
    }
    uint32_t textureCount = static_cast<uint32_t>(tables.textures.ptrs.size());
    write.Process("textures.length", textureCount);
    // Each map is baked inside its own turn of the loop, so only one baked image is held here at a
    // time.
    for (Texmap* texture : tables.textures.ptrs) {
        BitmapTexture baked =
            params.bitmapTextureCreator.CreateBitmapTextureFromHostTexture(texture, params.textureResolution);
        baked.Serialize(write);
    }
    uint32_t operatorCount = static_cast<uint32_t>(params.operators.size());
    write.Process("operators.length", operatorCount);
    for (size_t i = 0; i < params.operators.size(); ++i) {
        // Looked up only in the write pass, so an unknown parameter struct fails after the tables
        // and any earlier operators are already written.
        const OperatorRecordType type = FindOperatorRecordType(params.operators[i]->GetParamsType());
        TAVRIN_CHECK_LOGIC(type.name != nullptr,
                           "operatorTypeIter != operatorTypePtrsByParamStructTypeInfo.end()");
        if (params.writeOperatorTypeNames) {
            std::string name = type.name;
            write.Process("name", name);
        } else {
            uint32_t id = static_cast<uint32_t>(type.id);
            write.Process("id", id);
        }
        SerializeOperator(params, i, write);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host

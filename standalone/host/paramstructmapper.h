#pragma once
// Fills an operator's parameter struct from its host modifier's parameter block. Each operation reads
// one host parameter (or a few) and stores it in one field: narrow strings, lengths in the record's
// unit, channel references, texture-map and mesh references. Ids are host parameter ids; -1 names
// no parameter. Failed checks report and throw std::logic_error with the failed expression.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "standalone/host/hostaccess.h"
#include "standalone/operators/paramtypes.h"

class ModContext;

namespace Tavrin::Core {
class ExternalParameterContainer;
}

namespace Tavrin::Plugins::Kavrilon {
class CurveDiagramData;
}

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

// One entry of a tab parameter.
struct TabReference {
    int16_t id = -1;
    int32_t tab = 0;
};

class ParamStructMapper {
public:
    using ChannelParam = Operators::ChannelParam;
    using CurveParam = Operators::CurveParam;
    using Matrix3x4 = Operators::Matrix3x4;
    using TexmapAndChannelParam = Operators::TexmapAndChannelParam;
    using TextureMapParam = Operators::TextureMapParam;
    using Vector2 = Operators::Vector2;
    using Vector3 = Operators::Vector3;
    template <class T>
    using NullableParam = Operators::NullableParam<T>;

    // Next unread entry per listed tab id, in order of first appearance.
    using TabCounters = std::vector<std::pair<int16_t, int32_t>>;

    // Maps one element of a struct array: each field takes the next listed tab id and that tab's
    // next unread entry.
    class ElementMapper {
    public:
        ElementMapper(ParamStructMapper& mapper, const std::vector<int16_t>& paramIDs, TabCounters& counters)
            : mapper(mapper), paramIDs_(paramIDs), counters_(counters)
        {
        }

        TabReference NextTabReference();
        void ScaleLength(float& value) const { value *= mapper.lengthScale; }

        void MapBool(bool& out) { mapper.MapTabBool(out, NextTabReference()); }
        void MapInt(int32_t& out) { mapper.MapTabInt(out, NextTabReference()); }
        void MapInt(uint32_t& out) { mapper.MapTabInt(out, NextTabReference()); }
        template <class E>
        void MapEnum(E& out)
        {
            mapper.MapTabEnum(out, NextTabReference());
        }
        void MapFloat(float& out) { mapper.MapTabFloat(out, NextTabReference()); }
        void MapLength(float& out)
        {
            mapper.MapTabFloat(out, NextTabReference());
            ScaleLength(out);
        }
        void MapVector2(Vector2& out) { mapper.MapTabVector2(out, NextTabReference()); }
        void MapVector3(Vector3& out) { mapper.MapTabVector3(out, NextTabReference()); }
        void MapMatrix(Matrix3x4& out) { mapper.MapTabMatrix(out, NextTabReference()); }

        ParamStructMapper& mapper;
        int32_t paramIdx_ = 0;

    private:
        const std::vector<int16_t>& paramIDs_;
        TabCounters& counters_;
    };

    // A null context fails "context != nullptr"; sourceMeshBaseObject is given only to the first
    // operator of a stack.
    ParamStructMapper(const Core::ExternalParameterContainer& parameterContainer,
                      IExtendedParameterContainer* extendedParameterContainer, float lengthScale,
                      ITriangleMeshCreator* triangleMeshCreator, Object* sourceMeshBaseObject, ModContext* context);

    float GetLengthScale() const { return lengthScale; }
    ModContext* GetContext() const { return context; }

    // Through the operator's parameter container, at the host's current time.
    bool GetBool(int32_t id, bool& out) const;
    void MapBool(bool& out, int32_t id) const { GetBool(id, out); }
    void GetInt(int32_t id, int32_t& out) const;
    void MapInt(int32_t& out, int32_t id) const { GetInt(id, out); }
    void MapInt(uint32_t& out, int32_t id) const;
    template <class E>
    void MapEnum(E& out, int32_t id) const
    {
        static_assert(sizeof(E) == sizeof(int32_t), "enumerations are 32-bit");
        int32_t value = 0;
        GetInt(id, value);
        out = static_cast<E>(value);
    }
    // The low 16 bits.
    void MapInt16(uint16_t& out, int32_t id) const;
    void MapFloat(float& out, int32_t id) const;
    void MapLength(float& out, int32_t id) const;
    // UTF-16 units below 128 as that byte, every other unit "?".
    std::string GetString(int32_t id) const;
    void MapString(std::string& out, int32_t id) const { out = GetString(id); }
    // The pattern text; when it is empty, the decimal text of a non-zero older integer group (empty
    // means all strands).
    void MapStrandGroupPattern(std::string& out, int32_t patternId, int32_t legacyGroupId) const;
    // Every entry of the integer tab, as the container reads tabs (the host reads them at time 0).
    void MapIntArray(std::vector<int32_t>& out, int32_t id) const;
    void MapIntArray(std::vector<uint32_t>& out, int32_t id) const;
    // Packed channel values: null when the value names no channel (or, for the two narrow forms, a
    // channel of another kind).
    void MapChannel(NullableParam<ChannelParam>& out, int32_t id) const;
    void MapMeshColorChannel(NullableParam<uint16_t>& out, int32_t id) const;
    void MapStrandChannel(NullableParam<uint16_t>& out, int32_t id) const;

    // Through the extended container, at the time of its Set.
    void GetMatrix(int32_t id, Matrix3x4& out);
    void MapMatrix(Matrix3x4& out, int32_t id) { GetMatrix(id, out); }
    // Without a map the other fields keep what they hold.
    void MapTextureMap(TextureMapParam& out, int32_t mapId, int32_t invertedId, int32_t uvChannelId);
    // The UV channel is the map's own map channel.
    void MapTextureMapWithMapChannel(TextureMapParam& out, int32_t mapId, int32_t invertedId);
    void MapMapOrChannel(TexmapAndChannelParam& out, int32_t mapId, int32_t channelId);
    // Null when the parameter holds no node or its object gives no mesh.
    void MapNullableMesh(NullableParam<const Mesh*>& out, int32_t id);
    // One mesh per entry of the node tab, in tab order; entries without a node or a mesh are left
    // out, so the list holds only real meshes.
    void MapMeshArray(std::vector<const Mesh*>& out, int32_t id);
    // Fails "sourceMeshBaseObjectRawPtr_ != nullptr" for every operator but the first, and a check
    // when the source object gives no triangle mesh.
    void MapSourceObject(const Mesh*& out);
    // The common element count of parallel tab parameters; an id listed k times holds k entries per
    // element.
    int32_t GetParamsArrayLength(const std::vector<int16_t>& paramIDs);

    void MapTabBool(bool& out, TabReference reference);
    void MapTabInt(int32_t& out, TabReference reference);
    void MapTabInt(uint32_t& out, TabReference reference);
    template <class E>
    void MapTabEnum(E& out, TabReference reference)
    {
        static_assert(sizeof(E) == sizeof(int32_t), "enumerations are 32-bit");
        int32_t value = 0;
        MapTabInt(value, reference);
        out = static_cast<E>(value);
    }
    void MapTabFloat(float& out, TabReference reference);
    void MapTabVector2(Vector2& out, TabReference reference);
    void MapTabVector3(Vector3& out, TabReference reference);
    void MapTabMatrix(Matrix3x4& out, TabReference reference);

    // Two floats per knot as the diagram saves them: position, value.
    void MapCurve(CurveParam& out, const CurveDiagramData& curve) const;

    // A struct array stored as parallel tab parameters; mapElement(ElementMapper&, E&) maps one
    // element's fields in a fixed order. Every element must use the whole list, and every listed tab
    // must be read to its end.
    template <class E, class F>
    void MapParamsArray(std::vector<E>& out, const std::vector<int16_t>& paramIDs, F&& mapElement)
    {
        const int32_t count = GetParamsArrayLength(paramIDs);
        out.assign(static_cast<size_t>(count), E{});
        TabCounters counters = MakeTabCounters(paramIDs);
        for (int32_t j = 0; j < count; ++j) {
            ElementMapper elementMapper(*this, paramIDs, counters);
            mapElement(elementMapper, out[static_cast<size_t>(j)]);
            CheckElementMapped(elementMapper, paramIDs);
        }
        CheckTabsMapped(counters);
    }
    template <class E, class F>
    void MapArray(std::vector<E>& out, const std::vector<int16_t>& paramIDs, F&& mapElement)
    {
        MapParamsArray(out, paramIDs, std::forward<F>(mapElement));
    }

private:
    int32_t ReadInt(int32_t id) const;
    static TabCounters MakeTabCounters(const std::vector<int16_t>& paramIDs);
    static void CheckElementMapped(const ElementMapper& elementMapper, const std::vector<int16_t>& paramIDs);
    void CheckTabsMapped(const TabCounters& counters);

    const Core::ExternalParameterContainer& parameterContainer;
    IExtendedParameterContainer& extendedParameterContainer_;
    float lengthScale;
    ITriangleMeshCreator* triangleMeshCreator;
    Object* sourceMeshBaseObjectRawPtr_;
    ModContext* context;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host

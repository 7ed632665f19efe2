#pragma once
// The visitor through which parameter structs, mesh records and textures reach a record. Collecting
// (no processor): writes nothing and gathers the referenced meshes and textures in order of first
// appearance. Writing: hands each value with its key to the processor and writes every reference as
// its index in the gathered tables. Both passes take the same branches, because the bool overload
// answers the flag in either mode. Composed keys are built only when the processor stores keys.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "nativetools/assert.h"
#include "standalone/operators/paramtypes.h"
#include "standalone/serialization/recordserialization.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

template <class T>
struct SerializedObjects {
    std::vector<T*> ptrs;
    std::unordered_map<T*, uint32_t> indicesByPtr;
};

struct SerializedObjectTables {
    SerializedObjects<const Mesh> meshes;
    SerializedObjects<Texmap> textures;
};

class ParamSerializer {
public:
    using Processor = Serialization::IRecordSerializationProcessor;

    ParamSerializer(Processor* recordProcessor, bool collectObjects, SerializedObjectTables* objects);

    Serialization::Direction GetDirection() const;
    bool HasKeys() const;
    bool IsCollecting() const { return collectObjects; }
    SerializedObjectTables& Objects() { return *objects; }

    // Answers the flag, in both modes.
    bool Process(const char* key, bool& value);
    void Process(const char* key, int32_t& value);
    void Process(const char* key, uint32_t& value);
    void Process(const char* key, uint16_t& value);
    void Process(const char* key, float& value);
    void Process(const char* key, std::string& value);
    void Process(const char* key, std::vector<uint8_t>& value);
    void Process(const char* key, Vector2& value);
    void Process(const char* key, Vector3& value);
    void Process(const char* key, Matrix3x4& value);
    void Process(const char* key, std::array<uint32_t, 3>& value);
    void Process(const char* key, ChannelParam& value);
    // K.isNull, then K.index when set; answers whether a texture is set.
    bool Process(const char* key, Texmap*& value);
    // K.index; the mesh must be set.
    void Process(const char* key, const Mesh*& value);
    // Answers whether a texture is set.
    bool Process(const char* key, TextureMapParam& value);
    void Process(const char* key, TexmapAndChannelParam& value);
    void Process(const char* key, MapAndChannelParam& value);
    void Process(const char* key, CurvePointParam& value);
    void Process(const char* key, CurveParam& value);
    void Process(const char* key, SurfacePositionParam& value);
    void Process(const char* key, std::vector<bool>& value);

    // K.isNull, then K.value when set; answers whether a value is set.
    template <class T>
    bool Process(const char* key, NullableParam<T>& value)
    {
        bool isNull = value.IsNull();
        std::string storage;
        Process(Compose(storage, key, "isNull"), isNull);
        if (isNull)
            return false;
        T inner = value.Get();
        Process(Compose(storage, key, "value"), inner);
        return true;
    }

    // Elements that have an overload of their own, each under K[i].
    template <class T>
    void Process(const char* key, std::vector<T>& values)
    {
        ProcessArray(key, values, [](ParamSerializer& serializer, const char* elementKey, T& element) {
            serializer.Process(elementKey, element);
        });
    }

    // UInt32 K.length, then visit(serializer, K[i], element) for each element.
    template <class T, class Visit>
    void ProcessArray(const char* key, std::vector<T>& values, Visit&& visit)
    {
        uint32_t count = Count(key, values.size());
        std::string storage;
        Process(Compose(storage, key, "length"), count);
        for (uint32_t i = 0; i < count; ++i)
            visit(*this, ComposeIndex(storage, key, i), values[i]);
    }

    template <class T>
    void ProcessObject(const char* key, T*& value, SerializedObjects<T>& objects)
    {
        // The table writers need a real object behind every entry.
        TAVRIN_CHECK_LOGIC(value != nullptr, "The record reference \"{}\" has no object", key ? key : "");
        if (collectObjects) {
            const auto [it, added] =
                objects.indicesByPtr.emplace(value, Count(key, objects.ptrs.size()));
            if (added)
                objects.ptrs.push_back(value);
            return;
        }
        TAVRIN_CHECK_LOGIC(objects.indicesByPtr.find( value ) != objects.indicesByPtr.end());
        uint32_t index = objects.indicesByPtr.find(value)->second;
        std::string storage;
        Process(Compose(storage, key, "index"), index);
    }

    // key.member into storage, or null for a keyless processor.
    const char* Compose(std::string& storage, const char* key, const char* member) const;
    // key[index] into storage, or null for a keyless processor.
    const char* ComposeIndex(std::string& storage, const char* key, uint32_t index) const;

private:
    // A count a record carries as UInt32; a larger one would be misread.
    static uint32_t Count(const char* key, size_t size);

    Processor* recordProcessor;
    bool collectObjects;
    SerializedObjectTables* objects;
    // Asked once: every composed key asks again, millions of times in a mesh record.
    bool hasKeys_ = false;
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators

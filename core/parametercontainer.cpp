/*
 * Holds one value record per parameter of a definition, addressed by the parameter's index there.
 * The setters store a value and then call OnValueChanged. Copying between containers matches
 * parameters by name, so the two sides may order them differently, whereas saved chunks carry the
 * index as their id and rely on an unchanged order. Only int, float and vector arrays are saved.
 * The definition is held by pointer and must outlive the container. A second container type at the
 * end finds its indexes through a name map instead.
 */
#include "core/parametercontainer.h"

#include <bit>
#include <climits>
#include <cstring>

#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"

namespace Tavrin::Core {

// Array memory is written and read as raw bytes, with no byte order conversion.
static_assert(std::endian::native == std::endian::little, "saved parameter arrays are little-endian");
// The byte count of a vector chunk is computed from sizeof, so another size would make existing
// chunks unreadable.
static_assert(sizeof(Vector3) == 12, "a saved vector is three float32");

namespace {

// A null set does not filter. Otherwise the index must be in include and must not be in exclude,
// which wins: with include {1, 2} and exclude {2}, only 1 passes.
bool IsIncluded(int32_t index, const std::set<int32_t>* include, const std::set<int32_t>* exclude)
{
    if (include != nullptr && include->count(index) == 0)
        return false;
    return exclude == nullptr || exclude->count(index) == 0;
}

// Writes one chunk with the parameter's index as its id: a 4-byte count, then the elements. Three
// floats take 4 + 12 = 16 bytes.
template <class T>
bool WriteArrayChunk(IChunkOutputStream& stream, int32_t index, const std::vector<T>& elements)
{
    const int64_t byteCount = static_cast<int64_t>(elements.size()) * static_cast<int64_t>(sizeof(T));
    // The 4 bytes are the count in front of the elements, so the whole payload fits in int32_t.
    // For Vector3 the limit is 178956970 elements.
    if (byteCount > INT32_MAX - 4) {
        TAVRIN_LOG_ERROR("Parameter {} has {} elements, too many for one chunk", index, elements.size());
        return false;
    }
    // The id has 16 bits, so an index must not exceed 65535 to keep its value.
    auto chunk = BeginChunk(stream, static_cast<uint16_t>(index));
    if (!chunk)
        return false;
    const int32_t count = static_cast<int32_t>(elements.size());
    if (!chunk->Write(&count, sizeof(count)))
        return false;
    // An empty array still produces a chunk holding the count 0, so loading it empties the
    // target's array instead of leaving old elements there.
    return count == 0 || chunk->Write(elements.data(), static_cast<int32_t>(byteCount));
}

// The count is checked against the payload before anything is allocated for it.
template <class T>
bool ReadArrayChunk(IInputChunk& chunk, std::vector<T>& elements)
{
    int32_t count = 0;
    if (chunk.Read(&count, sizeof(count)) != static_cast<int32_t>(sizeof(count)))
        return false;
    // Widened before multiplying, because a corrupt count times the element size could overflow 32
    // bits.
    const int64_t byteCount = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T));
    // In a 16-byte chunk one Vector3 needs 12 bytes and passes, while a count of 2 needs 24 and is
    // refused. Extra bytes after the elements are tolerated.
    if (count < 0 || byteCount > static_cast<int64_t>(chunk.Size()) - 4) {
        TAVRIN_LOG_WARNING("Parameter chunk {} claims {} elements in {} bytes; the data is corrupt", chunk.Id(),
                           count, chunk.Size());
        return false;
    }
    elements.resize(static_cast<size_t>(count));
    return count == 0 || chunk.Read(elements.data(), static_cast<int32_t>(byteCount)) == byteCount;
}

template <class T>
void StoreArray(std::vector<T>& stored, Span<const T> values)
{
    // A copy first: the span may view the stored array itself.
    std::vector<T> copy(values.begin(), values.end());
    stored = std::move(copy);
}

}  // namespace

// Defaults go straight into the records, so OnValueChanged does not run during construction. Array
// contents are not taken from the definition.
ParameterContainer::ParameterContainer(const ParameterContainerDefinition& definition) : definition(&definition)
{
    values.resize(definition.parameters.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i].value = definition.parameters[i].defaultValue;
}

// The copy points at the same definition as the original.
ParameterContainer::ParameterContainer(const ParameterContainer& other) = default;

// Replaces all records at once without calling OnValueChanged. The definition stays as it is, so
// the other container must have the same parameter layout: a record is tied to its parameter by
// position alone.
void ParameterContainer::AssignValues(const ParameterContainer& other)
{
    if (&other != this)
        values = other.values;
}

ParameterContainer::~ParameterContainer() = default;

int32_t ParameterContainer::GetParameterIndex(const char* name) const
{
    return definition->FindParameterIndex(name);
}

// Goes through SetValue, so resetting an int, float or bool that already equals its default causes
// no notification, while a string always does. Arrays and vectors have no case here and end in the
// failure branch.
void ParameterContainer::SetDefaultValue(int32_t index)
{
    const ParameterDefinition parameter = definition->GetParameterDefinition(index);
    switch (parameter.type) {
    case ParameterType::Int:
        SetValue(index, parameter.defaultValue.GetInt());
        return;
    case ParameterType::Float:
        SetValue(index, parameter.defaultValue.GetFloat());
        return;
    case ParameterType::String:
        SetValue(index, parameter.defaultValue.GetText());
        return;
    case ParameterType::Bool:
        SetValue(index, parameter.defaultValue.GetBool());
        return;
    default:
        TAVRIN_FAIL("parameter {} of type {} has no default to set", index, GetParameterTypeName(parameter.type));
    }
}

// As in the other accessors, the index must name a parameter of the definition, since it is
// applied to the records directly. Arrays are not compared with the old content, so OnValueChanged
// runs even when nothing differs.
void ParameterContainer::SetValue(int32_t index, Span<const Vector3> newValues)
{
    StoreArray(values[static_cast<size_t>(index)].vector3Values, newValues);
    OnValueChanged(index);
}

// Moves the caller's vector in and so avoids the copy that SetValue makes; the caller should not
// rely on the vector's content afterwards.
void ParameterContainer::TakeValue(int32_t index, std::vector<Vector3>&& newValues)
{
    values[static_cast<size_t>(index)].vector3Values = std::move(newValues);
    OnValueChanged(index);
}

void ParameterContainer::TakeValue(int32_t index, std::vector<int32_t>&& newValues)
{
    values[static_cast<size_t>(index)].intValues = std::move(newValues);
    OnValueChanged(index);
}

// Notifies without comparing, unlike the bool, int and float setters.
void ParameterContainer::SetValue(int32_t index, const Vector3& value)
{
    values[static_cast<size_t>(index)].value = ParameterValue(value);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, bool value)
{
    ParameterValue& stored = values[static_cast<size_t>(index)].value;
    // Returning early on an equal value keeps OnValueChanged for real changes.
    if (stored.GetBool() == value)
        return;
    stored.SetBool(value);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, const wchar_t* value)
{
    values[static_cast<size_t>(index)].value = ParameterValue(value);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, Span<const float> newValues)
{
    StoreArray(values[static_cast<size_t>(index)].floatValues, newValues);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, float value)
{
    ParameterValue& stored = values[static_cast<size_t>(index)].value;
    // Ordered equality: 0 equals -0, and NaN never equals anything, so storing NaN always notifies.
    if (stored.GetFloat() == value)
        return;
    stored.SetFloat(value);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, Span<const int32_t> newValues)
{
    StoreArray(values[static_cast<size_t>(index)].intValues, newValues);
    OnValueChanged(index);
}

void ParameterContainer::SetValue(int32_t index, int32_t value)
{
    ParameterValue& stored = values[static_cast<size_t>(index)].value;
    if (stored.GetInt() == value)
        return;
    stored.SetInt(value);
    OnValueChanged(index);
}

void ParameterContainer::GetValue(int32_t index, std::vector<Vector3>& out) const
{
    const std::vector<Vector3>& stored = values[static_cast<size_t>(index)].vector3Values;
    // The caller may pass the stored array itself, in which case there is nothing to copy.
    if (&out != &stored)
        out = stored;
}

void ParameterContainer::GetValue(int32_t index, Vector3& value) const
{
    value = values[static_cast<size_t>(index)].value.GetVector3();
}

void ParameterContainer::GetValue(int32_t index, bool& value) const
{
    value = values[static_cast<size_t>(index)].value.GetBool();
}

// Passes on the pointer without copying the text, so treat it as valid only until the parameter
// changes.
void ParameterContainer::GetValue(int32_t index, const wchar_t*& value) const
{
    value = values[static_cast<size_t>(index)].value.GetText();
}

void ParameterContainer::GetValue(int32_t index, std::vector<float>& out) const
{
    const std::vector<float>& stored = values[static_cast<size_t>(index)].floatValues;
    if (&out != &stored)
        out = stored;
}

void ParameterContainer::GetValue(int32_t index, float& value) const
{
    value = values[static_cast<size_t>(index)].value.GetFloat();
}

void ParameterContainer::GetValue(int32_t index, std::vector<int32_t>& out) const
{
    const std::vector<int32_t>& stored = values[static_cast<size_t>(index)].intValues;
    if (&out != &stored)
        out = stored;
}

void ParameterContainer::GetValue(int32_t index, int32_t& value) const
{
    value = values[static_cast<size_t>(index)].value.GetInt();
}

bool ParameterContainer::GetReservedFlag() const { return false; }

// Resizes the stored array in place, keeping elements up to the new size and filling added ones
// with zero or false: {5, 6} resized to 3 becomes {5, 6, 0}, and resized to 1 becomes {5}. A
// negative size counts as 0. OnValueChanged is not called.
void ParameterContainer::ResizeParameterArray(int32_t index, int32_t size)
{
    ValueRecord& record = values[static_cast<size_t>(index)];
    const size_t newSize = static_cast<size_t>(size < 0 ? 0 : size);
    const ParameterType type = definition->GetParameterDefinition(index).type;
    switch (type) {
    case ParameterType::IntArray:
        record.intValues.resize(newSize, 0);
        return;
    case ParameterType::FloatArray:
        record.floatValues.resize(newSize, 0.0f);
        return;
    case ParameterType::BoolArray:
        record.boolValues.resize(newSize, false);
        return;
    case ParameterType::Vector3Array:
        record.vector3Values.resize(newSize, Vector3(0.0f));
        return;
    default:
        TAVRIN_FAIL("parameter {} of type {} is not an array", index, GetParameterTypeName(type));
    }
}

// Looks the name up on each side, because the indexes may differ, and silently does nothing when
// either side lacks it. The type picks the GetValue and SetValue overloads, so it has to suit the
// parameter in both containers.
void ParameterContainer::CopyParameter(const IParameterContainer& source, IParameterContainer& target,
                                       const char* name, ParameterType type)
{
    const int32_t sourceIndex = source.GetParameterIndex(name);
    const int32_t targetIndex = target.GetParameterIndex(name);
    if (sourceIndex == -1 || targetIndex == -1)
        return;
    switch (type) {
    case ParameterType::Int: {
        int32_t value = 0;
        source.GetValue(sourceIndex, value);
        target.SetValue(targetIndex, value);
        return;
    }
    case ParameterType::IntArray: {
        // The interface gives arrays out by filling a vector, hence the temporary;
        // CopyArrayParameter avoids it by reading the source's records.
        std::vector<int32_t> sequence;
        source.GetValue(sourceIndex, sequence);
        target.SetValue(targetIndex, Span<const int32_t>(sequence));
        return;
    }
    case ParameterType::Float: {
        float value = 0.0f;
        source.GetValue(sourceIndex, value);
        target.SetValue(targetIndex, value);
        return;
    }
    case ParameterType::FloatArray: {
        std::vector<float> sequence;
        source.GetValue(sourceIndex, sequence);
        target.SetValue(targetIndex, Span<const float>(sequence));
        return;
    }
    case ParameterType::String: {
        const wchar_t* text = nullptr;
        source.GetValue(sourceIndex, text);
        target.SetValue(targetIndex, text);
        return;
    }
    case ParameterType::Bool: {
        bool value = false;
        source.GetValue(sourceIndex, value);
        target.SetValue(targetIndex, value);
        return;
    }
    case ParameterType::Vector3: {
        Vector3 value(0.0f);
        source.GetValue(sourceIndex, value);
        target.SetValue(targetIndex, value);
        return;
    }
    case ParameterType::Vector3Array: {
        std::vector<Vector3> sequence;
        source.GetValue(sourceIndex, sequence);
        target.SetValue(targetIndex, Span<const Vector3>(sequence));
        return;
    }
    default:
        TAVRIN_FAIL("parameter {} of type {} cannot be copied", name ? name : "", GetParameterTypeName(type));
    }
}

// The index belongs to the source's definition, and the name found there locates the parameter in
// the target. The type also comes from the source.
void ParameterContainer::CopyArrayParameter(const ParameterContainer& source, IParameterContainer& target, int32_t index)
{
    const ParameterDefinition& parameter = source.definition->parameters[static_cast<size_t>(index)];
    const int32_t targetIndex = target.GetParameterIndex(parameter.name);
    if (targetIndex == -1)
        return;
    // The target's store copies from the span, so a container may copy onto itself.
    const ValueRecord& record = source.values[static_cast<size_t>(index)];
    switch (parameter.type) {
    case ParameterType::IntArray:
        target.SetValue(targetIndex, Span<const int32_t>(record.intValues));
        return;
    case ParameterType::FloatArray:
        target.SetValue(targetIndex, Span<const float>(record.floatValues));
        return;
    case ParameterType::Vector3Array:
        target.SetValue(targetIndex, Span<const Vector3>(record.vector3Values));
        return;
    default:
        TAVRIN_FAIL("parameter {} of type {} is not an array", index, GetParameterTypeName(parameter.type));
    }
}

// The include and exclude indexes refer to the definition passed in, which need not belong to
// either container, since each parameter is then looked up by name. With include {0, 3}, just the
// first and fourth entries are tried.
void ParameterContainer::CopyParameters(const IParameterContainer& source, IParameterContainer& target,
                                        const ParameterContainerDefinition& definition,
                                        const std::set<int32_t>* include, const std::set<int32_t>* exclude)
{
    const std::vector<ParameterDefinition>& parameters = definition.parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (IsIncluded(static_cast<int32_t>(i), include, exclude))
            CopyParameter(source, target, parameters[i].name, parameters[i].type);
    }
}

// Writes one chunk per selected parameter in index order and stops at the first failure, leaving
// earlier chunks in the stream. The definition passed in must order its parameters like this
// container's own, because its indexes are applied to the records.
bool ParameterContainer::Save(const ParameterContainerDefinition& saved, IChunkOutputStream& stream,
                              const std::set<int32_t>* include, const std::set<int32_t>* exclude) const
{
    for (int32_t i = 0; i < saved.GetParameterCount(); ++i) {
        if (!IsIncluded(i, include, exclude))
            continue;
        const ValueRecord& record = values[static_cast<size_t>(i)];
        const ParameterType type = saved.GetParameterDefinition(i).type;
        bool written = false;
        switch (type) {
        case ParameterType::IntArray:
            written = WriteArrayChunk(stream, i, record.intValues);
            break;
        case ParameterType::FloatArray:
            written = WriteArrayChunk(stream, i, record.floatValues);
            break;
        case ParameterType::Vector3Array:
            written = WriteArrayChunk(stream, i, record.vector3Values);
            break;
        default:
            // A selected parameter of another type ends here, so callers need the include or
            // exclude set to leave such parameters out.
            TAVRIN_FAIL("parameter {} of type {} cannot be saved", i, GetParameterTypeName(type));
        }
        if (!written)
            return false;
    }
    return true;
}

// Reads chunks until the stream yields no more, storing each array by the chunk's id, so chunk
// order does not matter and a parameter without a chunk keeps its value. Arrays are stored as they
// arrive: if a later chunk fails, the result is false but the earlier ones stay set.
bool ParameterContainer::Load(IParameterContainer& target, const ParameterContainerDefinition& loaded,
                              IChunkInputStream& stream, const std::set<int32_t>* include,
                              const std::set<int32_t>* exclude)
{
    for (;;) {
        std::shared_ptr<IInputChunk> chunk = OpenNextChunk(stream);
        // No chunk means either the normal end or a failure, and the stream's error state tells
        // them apart.
        if (!chunk)
            return !stream.HasError();
        const int32_t index = chunk->Id();
        bool read = true;
        if (index >= loaded.GetParameterCount()) {
            // A corrupt or newer scene: the id names no parameter, so it must not become an index.
            TAVRIN_LOG_WARNING("Parameter chunk {} is past the {} parameters of {}; skipped", index,
                               loaded.GetParameterCount(), loaded.GetName() ? loaded.GetName() : "");
        } else if (IsIncluded(index, include, exclude)) {
            const ParameterType type = loaded.GetParameterDefinition(index).type;
            switch (type) {
            case ParameterType::IntArray: {
                // Read into a local first, so a chunk that fails partway leaves the target's array
                // untouched.
                std::vector<int32_t> sequence;
                read = ReadArrayChunk(*chunk, sequence);
                if (read)
                    target.SetValue(index, Span<const int32_t>(sequence));
                break;
            }
            case ParameterType::FloatArray: {
                std::vector<float> sequence;
                read = ReadArrayChunk(*chunk, sequence);
                if (read)
                    target.SetValue(index, Span<const float>(sequence));
                break;
            }
            case ParameterType::Vector3Array: {
                std::vector<Vector3> sequence;
                read = ReadArrayChunk(*chunk, sequence);
                if (read)
                    target.SetValue(index, Span<const Vector3>(sequence));
                break;
            }
            default:
                // Only arrays are ever saved; such a chunk is corrupt data, not a reason to throw.
                TAVRIN_CHECK(type == ParameterType::IntArray || type == ParameterType::FloatArray ||
                                 type == ParameterType::Vector3Array,
                             "parameter chunk {} names a parameter of type {}", index, GetParameterTypeName(type));
                // The read flag is still true here, so a chunk naming a non-array parameter does
                // not by itself make the load fail.
                break;
            }
        }
        // Released before the error check and before the next chunk is opened, so an error raised
        // by the release would still end the load.
        chunk.reset();
        if (!read || stream.HasError())
            return false;
    }
}

// Does nothing by default. The setters call it after storing, so code running here sees the new
// value.
void ParameterContainer::OnValueChanged(int32_t) {}

// ExternalParameterContainer

int32_t ExternalParameterContainer::GetParameterIndex(const char* name) const
{
    const std::map<std::string, int32_t>& names = GetParameterNameMap();
    // A std::string must not be built from a null pointer, so a null name is replaced before the
    // lookup.
    const auto found = names.find(name != nullptr ? name : "");
    // CopyParameter tests for this -1 to skip a parameter that the container lacks.
    return found == names.end() ? -1 : found->second;
}

// Accepts the call and changes nothing, unlike ParameterContainer, which writes the default from
// its definition.
void ExternalParameterContainer::SetDefaultValue(int32_t) {}

bool ExternalParameterContainer::GetReservedFlag() const { return false; }

}  // namespace Tavrin::Core

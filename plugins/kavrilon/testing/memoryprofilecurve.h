/*
 * Keeps the position, value and interpolation kind of a key at the same index of three public
 * vectors, and that index doubles as the key's id, so inserting or removing a key renumbers those
 * behind it. Edits change the vectors first and then go through Notify, whose flag separates a
 * changed set of keys from changed numbers. Tests can set up and read the vectors and counters
 * directly. ScratchPresetFolder supplies a directory on disk that lives as long as its object.
 */
#pragma once
// A profile curve held in three arrays, for tests of the curve editor and of presets: keys stay in
// position order, every edit notifies the views, and each call is counted.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "nativetools/stringtools.h"
#include "plugins/kavrilon/private/iprofilecurve.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"

namespace Tavrin::Testing {

class MemoryProfileCurve : public Plugins::Kavrilon::IProfileCurve {
public:
    explicit MemoryProfileCurve(Core::IPresetLibrary* library = &Plugins::GetProfileCurvePresetLibrary(),
                                std::wstring category = L"Test_Main")
        : library_(library), category_(std::move(category))
    {
    }

    // The caller owns the copy, which starts with the counters at their current values and the
    // same library pointer.
    IProfileCurve* clone() const override { return new MemoryProfileCurve(*this); }
    std::vector<int32_t> getKeyIds() const override
    {
        std::vector<int32_t> ids(positions.size());
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = static_cast<int32_t>(i);
        return ids;
    }
    std::vector<float> getPositions() const override { return positions; }
    std::vector<float> getValues() const override { return values; }
    std::vector<int32_t> getInterpolations() const override { return kinds; }
    float evaluate(float) const override { return 0.0f; }
    void setKeyPosition(int key, float position) override
    {
        positions.at(key) = position;
        Notify(false);
    }
    void setKeyValue(int key, float value) override
    {
        values.at(key) = value;
        Notify(false);
    }
    void moveKey(int key, float position, float value) override
    {
        positions.at(key) = position;
        values.at(key) = value;
        ++moves;
        Notify(false);
    }
    void setKeyInterpolation(int key, int kind) override
    {
        kinds.at(key) = kind;
        Notify(false);
    }
    int addKey(float position, float value, int kind) override
    {
        // upper_bound needs ascending positions and puts a new key behind those at the same
        // position: adding 0.5 to 0, 0.5, 1 gives index 2. The index is taken before the
        // insertions, which may invalidate iterators.
        const auto at = std::upper_bound(positions.begin(), positions.end(), position) - positions.begin();
        positions.insert(positions.begin() + at, position);
        values.insert(values.begin() + at, value);
        kinds.insert(kinds.begin() + at, kind);
        Notify(true);
        return static_cast<int>(at);
    }
    void removeKey(int key) override { removeKeys({key}); }
    void removeKeys(const std::vector<int>& keys) override
    {
        std::vector<int> sorted = keys;
        // Reverse iterators give descending order. Erasing from the back keeps the smaller indices
        // valid: for 0 and 2, key 2 goes first and key 0 has not moved. The indices must be
        // distinct and in range.
        std::sort(sorted.rbegin(), sorted.rend());
        for (int key : sorted) {
            positions.erase(positions.begin() + key);
            values.erase(values.begin() + key);
            kinds.erase(kinds.begin() + key);
        }
        ++removals;
        Notify(true);
    }
    void sampleCurve(std::vector<float>& outPositions, std::vector<float>& outValues) const override
    {
        outPositions = positions;
        outValues = values;
    }
    void beginInteractiveEdit() override { ++begins; }
    void endInteractiveEdit() override { ++ends; }
    void setData(const std::vector<float>& newPositions, const std::vector<float>& newValues,
                 const std::vector<int32_t>& newKinds) override
    {
        positions = newPositions;
        values = newValues;
        kinds = newKinds;
        ++dataSets;
        Notify(true);
    }
    std::wstring getPresetCategory() const override { return category_; }
    Core::IPresetLibrary* getPresetLibrary() override { return library_; }

    std::vector<float> positions;
    std::vector<float> values;
    std::vector<int32_t> kinds;
    int moves = 0, removals = 0, begins = 0, ends = 0, dataSets = 0;

private:
    void Notify(bool structureChanged)
    {
        // Walks a copy, so a view that registers or unregisters from curveChanged does not disturb
        // the loop.
        for (auto* view : std::vector(views))
            view->curveChanged(structureChanged);
    }

    // Not owned.
    Core::IPresetLibrary* library_;
    std::wstring category_;
};

// A fresh folder under the temporary directory, removed with its contents at the end.
struct ScratchPresetFolder {
    explicit ScratchPresetFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / ("kv-" + name + "-" + std::to_string(::getpid())))
    {
        // The process id keeps parallel test processes apart, but an earlier process with the same
        // id may have left a folder behind, so it is emptied first. Two live objects in one
        // process need different names.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchPresetFolder() { std::filesystem::remove_all(path); }
    std::wstring Wide() const { return Utf8ToUtf16(path.string()); }

    std::filesystem::path path;
};

}  // namespace Tavrin::Testing

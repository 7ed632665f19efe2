/*
 * Helpers that build a Hair from point counts and a position function, read its points back, and
 * give tests a scratch folder and paths to stored archives. BuildHair and AllPoints both work in
 * object space, so points written by one can be compared directly with those read by the other.
 * TempFolder owns its directory, and paths taken from it are good only while the object lives.
 */
#pragma once
// Small hairs and archive paths for the exchange tests.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hair/hair.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Tavrin::Kavrilon::StrandTopology;

// Strands with the given point counts; point j of strand s at position(s, j).
inline void BuildHair(Hair& hair, const std::vector<int32_t>& counts,
                      const std::function<Vector3(int32_t, int32_t)>& position)
{
    // The running total is each strand's first vertex. Counts {4, 5, 6} give the pairs {0, 4}, {4,
    // 5} and {9, 6}, and a total of 15.
    int32_t total = 0;
    std::vector<StrandTopology> topologies;
    for (int32_t c : counts) {
        topologies.push_back({total, c});
        total += c;
    }
    hair.SetUsesPerStrandTransformations(false);
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(static_cast<int32_t>(counts.size()));
    hair.SetVertexCount(total);
    hair.SetStrandTopologies(0, static_cast<int32_t>(counts.size()), topologies.data());
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    std::vector<Vector3> points;
    for (size_t s = 0; s < counts.size(); ++s)
        for (int32_t j = 0; j < counts[s]; ++j)
            points.push_back(position(static_cast<int32_t>(s), j));
    // A hair without points has nothing to pass, and data() of an empty vector may be null.
    if (total > 0)
        hair.SetVertices(0, total, points.data(), IHair::CoordinateSpace::Object);
}

inline std::vector<Vector3> AllPoints(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

// A per-process folder removed with the object.
class TempFolder {
public:
    // The process id separates test programs running side by side, and the counter separates
    // several folders within one process.
    TempFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("kvexchange_" + std::to_string(getpid()) + "_" + std::to_string(counter_++)))
    {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::wstring File(const std::string& name) const { return (path_ / name).wstring(); }
    std::string Narrow(const std::string& name) const { return (path_ / name).string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

inline std::string FixturePath(const std::string& name)
{
    return std::string(KAVRILON_FIXTURES_DIR) + "/alembic/" + name;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

#include <fstream>
#include <sstream>

namespace Tavrin::Plugins::Kavrilon::Testing {

// A file that cannot be opened gives an empty string, not an error, so callers check for existence
// first where it matters.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing
